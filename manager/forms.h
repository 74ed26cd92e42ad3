#pragma once
// The archive window shows the program's other windows through this table, so each window is
// plugged in where it is written (RegisterForms) and tests can put a recorder in its place.
// A command whose window is not registered does nothing.

#include <QString>
#include <functional>
#include <memory>

class QMainWindow;
class frmArchive;

enum class FormId {
    frmAdd, // add dialog (modal, no owner)
    frmDelete, // delete dialog
    frmExtract, // extract dialog; FormRequest::caption holds the caption to set
    frmProperties, // entry properties (owned by the archive window)
    frmAbout, // about box
    FrmAssoc, // shell associations
    Decouper, // file splitter and joiner
    frmSFX, // compact self-extracting builder
    Selfpak, // self-extracting program from the open archive
    FrmBundlex, // multi-file self-extracting builder
    View, // view the selected entries with their programs (the view command)
    RowDoubleClick, // open the double-clicked entry with its program
    ExtraireRAR, // start the RAR extraction after the extract dialog
};

struct FormRequest {
    frmArchive* archive = nullptr;
    QString caption; // frmExtract: empty when the dialog keeps its designed caption
    int row = -1; // RowDoubleClick: the row in display order
};

using FormShower = std::function<void(const FormRequest&)>;

void SetFormShower(FormId id, FormShower shower);
// Runs the registered shower; false when there is none.
bool ShowForm(FormId id, const FormRequest& request);
void ClearFormShowers();

// Registers the program's windows; the start-up of the program calls it once.
void RegisterForms();

// Makes the archive window, loads it with the archive that the command line names (empty: none)
// and shows it.
std::unique_ptr<QMainWindow> ShowArchiveWindow(const QString& commandLine);
