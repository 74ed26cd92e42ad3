#pragma once
// A job over many entries run away from the window's thread. Each entry of a large extraction
// costs file creations and renames, which a busy disk may hold for a tenth of a second: done on
// the window's thread, they froze the window. The job's own loop runs on a worker; the window's
// thread waits, turning its event loop, and tells the job's observer of the entries in batches.

#include "archive/archive.h"

#include <functional>

namespace quill::archive
{

// Runs job with an observer that stands for observer. When observer allows batches and this is
// the application's thread, the job runs on a worker: about every hundredth of a second it is
// held between two entries, where observer hears of the entries started and finished since the
// last time, in order, and is asked whether to stop (so that what it does there, a turn of the
// window or an end of the program, still meets no half-written file); its password question
// waits for the window's answer. Between those holds, and through one long entry, the window's
// loop turns every few hundredths of a second without user input (it waits for the observer's
// own turns). Otherwise the job runs here with observer itself. An exception thrown by
// the job or by observer is thrown again here, once the job has ended.
Report RunRelayed(Observer& observer, const std::function<Report(Observer&)>& job);

} // namespace quill::archive
