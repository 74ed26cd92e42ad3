#pragma once
// The French words for what a job did not do, shared by every window that shows a report.

#include "archive/archive.h"

#include <QString>

namespace quill::archive
{

// What the list of a kind shows between folders: RAR and ACE lists show "\", as their writers
// stored it.
char ShownSeparator(Kind kind);

// An entry's name as the list of its kind shows it.
QString ShownName(Kind kind, const std::string& name);

// Why one entry was not done, in French ("" for Outcome::Done).
QString OutcomeText(Outcome outcome, const std::string& detail);

// The box text for a job that did less than asked: a first line with the counts, then the
// entries not done with their reasons (the first maxListed, then how many more). Empty when the
// report is complete.
QString ReportText(const Report& report, int maxListed = 20);

} // namespace quill::archive
