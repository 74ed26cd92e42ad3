#pragma once
// A worker thread for the steps of a long task, while the thread that hands them over keeps its
// event loop turning (no Qt here: the caller says what a turn is).

#include <chrono>
#include <functional>
#include <memory>

namespace quill
{

// One thread that runs the work handed to it, one piece at a time, while the thread that handed
// it over waits and turns its event loop. Kept by its owner for many pieces: a piece per file or
// entry costs a hand-over, not a new thread.
class AsideThread
{
public:
    // Throws std::system_error when no thread can be had.
    AsideThread();
    ~AsideThread();
    AsideThread(const AsideThread&) = delete;
    AsideThread& operator=(const AsideThread&) = delete;

    // Runs work on the thread; meanwhile calls turn every `every` and, after each turn, asks
    // stillWanted (when given): once it says no, cancel is called (it makes the work end early),
    // the work is waited for without turns, and the answer is false. An exception thrown by work
    // that ran to its end is thrown again here.
    bool run(const std::function<void()>& work, const std::function<void()>& turn, std::chrono::milliseconds every,
        const std::function<bool()>& stillWanted = {}, const std::function<void()>& cancel = {});

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quill
