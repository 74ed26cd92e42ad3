#pragma once
// Ending the program while a command runs. Archive operations run inside command handlers and
// yield to the event loop between files, so the window can be closed in the middle of one.
// The window must not go from under the operation: the event loops are told to stop, the current
// file is finished, and the process ends at the next file boundary, or once the command returns
// to the main loop, whichever comes first.

#include <functional>

namespace quitgate
{

// What ending means. endProgram leaves the event loops (the normal end); endNow ends the process
// at once and is only used at a file boundary, where nothing is half written.
void SetEnders(std::function<void()> endProgram, std::function<void()> endNow);
// Back to the defaults and no end pending (tests).
void Reset();

// Marks a running command for its lifetime.
class Busy
{
public:
    Busy();
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

bool IsBusy();

// Asks for the end of the program: tells every event loop to stop (once). Returns true when no
// command runs, false when the end waits for the running command (see AtFileBoundary).
bool RequestEnd();
bool EndRequested();

// Called by an operation between two files (or payloads, pieces, entries), where nothing is half
// written: ends the process now when an end was asked for while a command runs.
void AtFileBoundary();

} // namespace quitgate
