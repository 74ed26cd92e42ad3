#include "control/aside.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace quill
{

// One thread that runs the steps one at a time, while the window's thread waits for each and
// turns its event loop meanwhile. Kept for the runner's lifetime: a step per file or entry costs a
// hand-over, not a new thread.
class AsideRunner::Worker
{
public:
    Worker()
        : thread_([this] { loop(); })
    {
    }
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void start(const std::function<void()>& job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            done_ = false;
            failure_ = nullptr;
        }
        wake_.notify_all();
    }
    // True once the job ended, waiting at most for.
    bool waitFor(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return ended_.wait_for(lock, wait, [this] { return done_; });
    }
    std::exception_ptr failure()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
            if (quit_)
                return;
            const std::function<void()>* job = job_;
            job_ = nullptr;
            lock.unlock();
            std::exception_ptr failure;
            try {
                (*job)();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            done_ = true;
            ended_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    const std::function<void()>* job_ = nullptr;
    bool done_ = false;
    bool quit_ = false;
    std::exception_ptr failure_;
    std::thread thread_; // last: starts once the members above exist
};

AsideRunner::AsideRunner() = default;
AsideRunner::~AsideRunner() = default;

void AsideRunner::runStep(uint64_t size, const std::function<void()>& work)
{
    // Longer than this on the window's thread, and the window visibly stutters.
    constexpr auto kLong = std::chrono::milliseconds(10);
    constexpr auto kQuick = std::chrono::milliseconds(2);
    const auto start = std::chrono::steady_clock::now();
    if (size > smallStep || slowSteps_) {
        run(work);
        if (size <= smallStep && std::chrono::steady_clock::now() - start < kQuick)
            slowSteps_ = false;
        return;
    }
    work();
    slowSteps_ = mayYield() && std::chrono::steady_clock::now() - start > kLong;
}

namespace
{
void defaultTurn()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
void defaultEnd() { }
void (*busyTurn)() = defaultTurn;
void (*busyEnd)() = defaultEnd;
} // namespace

void SetBusyHooks(void (*turn)(), void (*end)())
{
    busyTurn = turn ? turn : defaultTurn;
    busyEnd = end ? end : defaultEnd;
}

void BusyLoopTurn()
{
    busyTurn();
}

void BusyPhaseEnded()
{
    busyEnd();
}

bool AsideRunner::mayYield()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void AsideRunner::run(const std::function<void()>& work)
{
    if (!mayYield()) {
        work();
        return;
    }
    if (!worker_)
        worker_ = std::make_unique<Worker>();
    worker_->start(work);
    // Input waits, as during a long read: the user cannot start anything on a half-done job; a
    // click meanwhile is delivered once the step ended.
    // Input waits, not dropped: a click on a stop button during the step is delivered once the
    // step ended, so that the job stops before its next entry.
    while (!worker_->waitFor(turnEvery))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (std::exception_ptr failure = worker_->failure())
        std::rethrow_exception(failure);
}

} // namespace quill
