#pragma once
// The RAR view of the archive window: the RAR list ListView, its comment and reload buttons and
// the password box, the listing (module Extraction's "ObtainList") and the hand-over of an
// extraction to frmProgressRAR. The work is done by the archive layer (archive/rar.h); these
// procedures only word its results. They receive the controls they work on from the window.

#include "archive/archive.h"

#include <QIcon>
#include <QString>
#include <functional>

class ArchiveList;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

namespace rarview
{

// What the RAR procedures work on: the archive window's RAR controls.
struct Controls {
    QWidget* window = nullptr; // hidden while an extraction runs, shown again at its end
    ArchiveList* list = nullptr; // ListView
    QToolButton* btnShowComment = nullptr;
    QToolButton* btnReload = nullptr;
    QLabel* lblpassword = nullptr;
    QLineEdit* txtPassword = nullptr;
    std::function<void(int panel, const QString& text)> setPanelText;
    std::function<QIcon(int index)> picture; // the RAR list's pictures, 1 to 4
};

// Panel 2: the archive's name and size (last step of OuvrirRAR). When the archive file is gone
// the panel keeps what it held.
void ShowArchiveSize(const Controls& c);

// Lists the archive that Module1 names, then presents its comment. Errors are shown here. A
// listing asked for while another runs stops that one; the new one follows once it has ended.
void ListerRAR(const Controls& c);
// Lists again with the password typed into txtPassword (not while a listing runs).
void RechargerRAR(const Controls& c);
// Empties the list, resets the listing state and hides and empties the password box.
void ResetForm(const Controls& c);
// Checks that an extraction can start, then hides the window and shows frmProgressRAR.
void ExtraireRAR(const Controls& c);

void btnReload_Click(const Controls& c);
void btnShowComment_Click(const Controls& c);

// Stops a running listing (the archive is closed): its rows and counters are dropped.
void StopListing();
bool ListingRuns();

} // namespace rarview

// How a run of ExtractionRAR ended.
enum class RarRunEnd {
    Refused, // the name test failed; the archive was not opened
    OpenFailed,
    Completed, // every entry was worked on (the report says which were done)
    Stopped, // STOP was pressed
};

struct RarRun {
    RarRunEnd end = RarRunEnd::Completed;
    quill::archive::Report report; // one outcome per entry ("Extract")
};

// mode "ObtainList" (into the RAR list last handed to a procedure above) or "Extract" (with
// frmProgressRAR showing how far it got). The open errors and encrypted headers are reported
// here; what the entries came to is the caller's to say.
RarRun ExtractionRAR(const QString& mode, const QString& archive, const QString& destFolder, const QString& password);

// A DOS date-time (decimal text of the 32-bit value) as "dd/mm/yyyy hh:mm"; a value that names no
// real moment gives its fields unformatted ("0/0/1980  0:0").
QString NiceDosDate(const QString& value);

// A byte count (decimal text) in bytes, kilo-, mega- or gigabytes: "1023 Octets", "1,5 Koct.".
QString NiceFileSize(const QString& value);
