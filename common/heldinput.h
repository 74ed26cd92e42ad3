#pragma once
// Input given while the window was busy. A long task lets the window repaint and run its timers
// between slices of its work (processEvents with ExcludeUserInputEvents); the window system keeps
// the clicks and keys made meanwhile and delivers them once the loop turns fully again, to the
// rows as they stand then: a click made on a row during a re-sort would land on whatever row has
// moved under the pointer. Such input is dropped instead.

#include <functional>

namespace quill
{

// Lets the window repaint and run its timers for one turn of the event loop; input that reaches
// the program's windows during the turn is dropped (a dialog opened during the turn keeps its
// own). Shows the wait cursor until DropHeldInput.
void BusyTurn();

// Where a busy phase ends: delivers the clicks, wheel turns and keys held since it began to a
// filter that discards them, then lets input through again and takes the wait cursor down.
// Safe to call when nothing is held, or when no phase ran.
void DropHeldInput();

// Runs work on a thread of its own while the window's thread turns its loop with BusyTurn every
// few hundredths of a second. After each turn stillWanted is asked; once it says no, cancel is
// called (it makes the work end early), the work is waited for, and the answer is false. With no
// thread to be had, the work runs here in one go. The work must touch nothing the window's events
// may touch meanwhile.
bool WaitAside(const std::function<void()>& work, const std::function<bool()>& stillWanted,
    const std::function<void()>& cancel = {});

} // namespace quill
