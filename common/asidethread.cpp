#include "common/asidethread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace quill
{

class AsideThread::Impl
{
public:
    Impl()
        : thread_([this] { loop(); })
    {
    }
    ~Impl()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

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

AsideThread::AsideThread()
    : d(std::make_unique<Impl>())
{
}

AsideThread::~AsideThread() = default;

bool AsideThread::run(const std::function<void()>& work, const std::function<void()>& turn,
    std::chrono::milliseconds every, const std::function<bool()>& stillWanted, const std::function<void()>& cancel)
{
    d->start(work);
    while (!d->waitFor(every)) {
        turn();
        if (stillWanted && !stillWanted()) {
            // No more turns: the work is no longer wanted and ends early; what it threw then
            // was its way to end.
            if (cancel)
                cancel();
            while (!d->waitFor(every)) { }
            return false;
        }
    }
    if (std::exception_ptr failure = d->failure())
        std::rethrow_exception(failure);
    return true;
}

} // namespace quill
