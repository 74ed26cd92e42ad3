#pragma once
// A private X server for tests that run a program for real: Xvfb on the first free display, which
// the server names itself through a pipe. It goes with the test process however the test ends.

#include <QString>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class TestXServer
{
public:
    TestXServer() = default;
    TestXServer(const TestXServer&) = delete;
    TestXServer& operator=(const TestXServer&) = delete;
    ~TestXServer() { stop(); }

    // Starts the server; the display name (":N"), or empty when it did not start.
    QString start()
    {
        stop();
        int fds[2];
        if (::pipe(fds) != 0)
            return QString();
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        while (pid_ > 0 && ::poll(&p, 1, 20000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        return number.empty() ? QString() : QStringLiteral(":") + QString::fromStdString(number);
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};
