#pragma once
// The one box after a job that did less than asked: the entries not done and why, in French.

#include "archive/archive.h"

#include <QString>

class QWidget;

// Shows the report's box (exclamation icon, OK) through the message seam; nothing when the job
// did everything it was asked.
void ShowReport(QWidget* parent, const quill::archive::Report& report, const QString& title);
