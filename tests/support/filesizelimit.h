#pragma once
// A full disk, as a writer sees it, without mounting anything: while this lives, no file of the
// process may grow past the limit, and a write that would fails with EFBIG ("File too large")
// instead of raising SIGXFSZ. The old limit comes back at the end of the scope.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return ok_; }
    // The text the system gives for the failure writers meet under the limit.
    static std::string reason() { return std::strerror(EFBIG); }

private:
    rlimit old_ {};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};
