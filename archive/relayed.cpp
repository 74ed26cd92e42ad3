#include "archive/relayed.h"

#include "common/asidethread.h"
#include "control/aside.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quill::archive
{

namespace
{

using Clock = std::chrono::steady_clock;

// How often the job is held between entries for the observer.
constexpr auto HoldEvery = std::chrono::milliseconds(15);
// How often the window's loop turns while the job runs.
constexpr auto TurnEvery = std::chrono::milliseconds(20);

// The observer the job sees on the worker; serve() runs on the window's thread.
class Relay : public Observer
{
public:
    explicit Relay(Observer& window)
        : window_(window)
    {
    }

    // The worker's side.
    void entryStarted(size_t position, size_t total, const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({ true, position, total, 0, EntryResult { 0, name, Outcome::Done, {} } });
    }
    void entryFinished(const EntryResult& result, uint64_t size) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({ false, 0, 0, size, result });
    }
    bool stopRequested() override
    {
        if (!holdWanted_.load(std::memory_order_acquire))
            return stop_.load(std::memory_order_acquire);
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        wake_.notify_all();
        resumed_.wait(lock, [this] { return !held_; });
        return stop_.load(std::memory_order_acquire);
    }
    std::optional<std::string> askPassword(const std::string& entryName) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        question_ = entryName;
        wake_.notify_all();
        resumed_.wait(lock, [this] { return !question_; });
        return std::move(answer_);
    }
    // The job ended, by its end or by an exception.
    void ended()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        wake_.notify_all();
    }

    // The window's side: waits a little for the job to be held, to ask, or to end, and answers.
    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return held_ || question_ || ended_; });
        if (ended_)
            return;
        if (question_) {
            const std::string name = *question_;
            std::vector<Event> events = takeEvents();
            lock.unlock();
            std::optional<std::string> answer;
            deliver(events);
            if (!failure_) {
                try {
                    answer = window_.askPassword(name);
                } catch (...) {
                    fail(std::current_exception());
                }
            }
            lock.lock();
            answer_ = std::move(answer);
            question_.reset();
            resumed_.notify_all();
            return;
        }
        if (held_) {
            std::vector<Event> events = takeEvents();
            lock.unlock();
            deliver(events);
            if (!failure_) {
                try {
                    if (window_.stopRequested())
                        stop_.store(true, std::memory_order_release);
                } catch (...) {
                    fail(std::current_exception());
                }
            }
            lastHeld_ = Clock::now();
            lock.lock();
            holdWanted_.store(false, std::memory_order_release);
            held_ = false;
            resumed_.notify_all();
            return;
        }
        lock.unlock();
        const auto now = Clock::now();
        if (now - lastHeld_ >= HoldEvery)
            holdWanted_.store(true, std::memory_order_release);
        if (now - lastTurn_ >= TurnEvery) {
            // Between the observer's own turns, and through one long entry: the window repaints
            // and runs its timers, its input waits for the observer's next turn.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            lastTurn_ = Clock::now();
        }
    }
    // After the job's end: what it did last.
    void finish()
    {
        std::vector<Event> events;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events = takeEvents();
        }
        deliver(events);
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    struct Event {
        bool started;
        size_t position;
        size_t total;
        uint64_t size;
        EntryResult result; // started: its name only
    };
    std::vector<Event> takeEvents()
    {
        std::vector<Event> out;
        out.swap(events_);
        return out;
    }
    void deliver(std::vector<Event>& events)
    {
        if (failure_)
            return;
        try {
            for (Event& e : events) {
                if (e.started)
                    window_.entryStarted(e.position, e.total, e.result.name);
                else
                    window_.entryFinished(e.result, e.size);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }
    // The observer failed: the job stops at its next entry, and the failure is thrown once it ended.
    void fail(std::exception_ptr failure)
    {
        failure_ = failure;
        stop_.store(true, std::memory_order_release);
    }

    Observer& window_;
    std::mutex mutex_;
    std::condition_variable wake_; // the window's thread: the job is held, asks, or ended
    std::condition_variable resumed_; // the worker: the window answered
    std::vector<Event> events_;
    // The first entry waits for the window's word: a stop given before the job began holds.
    std::atomic<bool> holdWanted_ { true };
    std::atomic<bool> stop_ { false };
    bool held_ = false;
    bool ended_ = false;
    std::optional<std::string> question_;
    std::optional<std::string> answer_;
    // The window's thread only.
    std::exception_ptr failure_;
    Clock::time_point lastHeld_ = Clock::now();
    Clock::time_point lastTurn_ = Clock::now();
};

} // namespace

Report RunRelayed(Observer& observer, const std::function<Report(Observer&)>& job)
{
    if (!observer.batchesAllowed() || !AsideRunner::mayYield())
        return job(observer);
    std::optional<AsideThread> worker;
    try {
        worker.emplace();
    } catch (const std::system_error&) {
        return job(observer);
    }
    Relay relay(observer);
    Report report;
    const auto work = [&] {
        struct Ended {
            Relay& relay;
            ~Ended() { relay.ended(); }
        } ended { relay };
        report = job(relay);
    };
    std::exception_ptr failure;
    try {
        worker->run(
            work, [&relay] { relay.serve(); }, std::chrono::milliseconds(0));
    } catch (...) {
        failure = std::current_exception();
    }
    relay.finish();
    if (failure)
        std::rethrow_exception(failure);
    return report;
}

} // namespace quill::archive
