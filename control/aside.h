#pragma once
// Runs long steps of an operation on a worker thread while the window's event loop keeps turning
// (repaints and timers, no input), so that one long call never freezes the window. Each step is
// handed over and waited for in turn: the caller's code between steps, its events and its
// questions to the user stay on the window's thread, in order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quill
{

class AsideThread;

// What the window's thread does while the control is busy: a turn of its event loop, and what it
// does once the busy phase ends. By default a turn without user input (which then waits) and
// nothing; the program sets hooks that drop the input given meanwhile (it would otherwise land
// on rows that moved) and show the wait cursor.
void SetBusyHooks(void (*turn)(), void (*end)());
// One turn of the event loop while busy.
void BusyLoopTurn();
// The busy phase ended.
void BusyPhaseEnded();

class AsideRunner
{
public:
    AsideRunner();
    ~AsideRunner();
    AsideRunner(const AsideRunner&) = delete;
    AsideRunner& operator=(const AsideRunner&) = delete;

    // Runs work to its end: on the worker when called on the application's thread (the event loop
    // turns every turnEvery meanwhile, user input waits), directly otherwise. An exception thrown
    // by work is thrown again here.
    void run(const std::function<void()>& work);

    // One step of a job over many entries, of about size bytes: a small one runs here, sooner
    // than a hand-over to the worker costs (the job gives the window its turn between steps); a
    // large one runs aside. So does every step after one that ran long here (an entry whose size
    // says little of its cost: one deep in a solid stream), until a step aside is quick again.
    void runStep(uint64_t size, const std::function<void()>& work);

    // The application's thread, with an event loop to turn: long steps may let the window run.
    static bool mayYield();

    // Steps of at most this many bytes run on the caller's thread.
    static constexpr uint64_t smallStep = 256 * 1024;

    // How long the window's thread waits for a step before it turns its event loop.
    static constexpr std::chrono::milliseconds turnEvery { 20 };

private:
    std::unique_ptr<AsideThread> worker_; // started by the first step, kept for the next ones
    bool slowSteps_ = false; // the last step run here took long
};

} // namespace quill
