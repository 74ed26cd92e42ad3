#pragma once
// frmArchive: the program's main window. It holds the archive lists, the menus, the toolbar, the
// status bar and the ZIP control zipCtl; the dialogs it opens receive what they work on through
// archiveContext().
// The work itself is done by plain classes (settings files, command states, colours, command line).

#include "manager/archivecontext.h"
#include "manager/commandstates.h"

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <string>

class ArchiveList;
namespace rarview
{
struct Controls;
}
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class Quillbox;
class ZipRows;
class ecExtract;
namespace quill::archive
{
class OpenArchive;
}

class frmArchive : public QMainWindow
{
    Q_OBJECT

public:
    explicit frmArchive(QWidget* parent = nullptr);
    ~frmArchive() override;

    // Controls that the other windows use.
    Quillbox* zipCtl() const { return zipCtl_; }
    // The cabinet extractor, bound to the open cabinet by OuvrirCAB (manager/cabview.h).
    ecExtract* ecExtract1() const { return ecExtract1_; }
    // The open ZIP archive or cabinet behind the archive layer, for the dialogs' jobs; nullptr
    // when neither is open.
    quill::archive::OpenArchive* openArchive();
    // What a dialog opened from this window works on.
    ArchiveContext archiveContext();
    ArchiveList* lvwArchive() const { return lvwArchive_; } // ZIP, CAB and ACE list
    ArchiveList* ListView() const { return ListView_; } // RAR list
    QToolButton* btnShowComment() const { return btnShowComment_; }
    QToolButton* btnReload() const { return btnReload_; }
    QLabel* lblpassword() const { return lblpassword_; }
    QLineEdit* txtPassword() const { return txtPassword_; }
    QToolBar* Toolbar1() const { return Toolbar1_; }
    // Toolbar button by index, 1 to 8.
    QAction* toolbarButton(int index) const;
    // Status bar panels 1 to 3.
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString& text);
    // Row icons: iglIcons (lvwArchive) and ImageList (the RAR list, 1 to 4).
    QIcon iglIcons(int index = 1) const;
    QIcon ImageList(int index) const;
    QMenu* mnuPopup() const { return mnuPopup_; }

    // Start-up: the RAR list's columns, the settings files, then the archive that the command
    // line names (empty: none).
    void Form_Load(const QString& commandLine);

    // Make the archive that Module1 names the open one, each applying its column of the
    // command states. Errors go to the caller.
    void OuvrirZIP();
    void OuvrirCAB();
    // Lists the cabinet into lvwArchive; false after an error, which it has shown.
    bool Prepare();
    void OuvrirRAR();
    void ListerRAR();
    // The RAR controls, as the RAR procedures receive them (manager/rarview.h).
    rarview::Controls rarControls();
    // Empties the RAR list and resets the listing state and the password box (manager/rarview.h).
    void ResetForm();
    void OuvrirACE();

    // Rewrites the colours file and applies both colours to both lists.
    void SauveAffecteCoul();

    // Command states.
    void applyCommandColumn(CommandColumn column);
    bool commandEnabled(CommandItem item) const;
    void setCommandEnabled(CommandItem item, bool enabled);
    CommandStates commandStates() const;

    // Command handlers, as the menu items, popup items and toolbar buttons run them.
    void mnuOpen_Click();
    void Mnu_Fermer_Click();
    void Mnu_CoulFdFICH_Click();
    void Mnu_CoulTXTFICH_Click();
    void Mnu_Assoc_Click();
    void Mnu_DecoupFich_Click();
    void mnuExit_Click();
    void mnuAdd_Click();
    void mnuDelete_Click();
    void mnuExtract_Click();
    void mnuView_Click();
    void Mnu_SFX_Click();
    void Mnu_Selfpak_Click();
    void mnuSelectAll_Click();
    void mnuInvert_Click();
    void Mnu_Affichage_Click();
    void Mnu_PetitICO_Click();
    void Mnu_Liste_Click();
    void Mnu_Detail_Click();
    void Mnu_Bundlex_Click();
    void mnuAbout_Click();
    void Mnu_Aide_Click();
    void Mnu_AideEnLigne_Click();
    void Mnu_Don_Click();
    void mnuPopupEXE_Click();
    void mnuPopupProperties_Click();
    void Toolbar1_ButtonClick(int index);
    void lvwArchive_ColumnClick(int column);
    void lvwArchive_MouseDown(Qt::MouseButton button, int row, const QPoint& globalPos);
    void lvwArchive_DblClick(int row);

    // Answers of the ZIP control.
    void zipCtl_OnArchiveUpdate();
    void zipCtl_OnZipProgress(qint16 Percentage, const QString& Filename);
    void zipCtl_OnUnzipProgress(qint16 Percentage, const QString& Filename);
    void zipCtl_OnDeleteProgress(qint16 Percentage, const QString& Filename);
    // The three completion events: the progress window goes.
    void zipCtl_OnComplete();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    void buildLists();
    void buildStatusBar();
    // Runs a handler: errors are shown, and the program stays up.
    void run(void (frmArchive::*handler)());
    void runCommand(const std::function<void()>& handler);
    QAction* addItem(
        QMenu* menu, const char* name, const QString& caption, const QKeySequence& key, void (frmArchive::*handler)());
    void Form_Activate();
    void setView(int view);
    void chooseListColor(qint32& variable);
    void showArchiveList();
    void showRarList();
    void hideAllWindows();
    void showProgress(const char* word, qint16 percentage, const QString& filename);

    Quillbox* zipCtl_ = nullptr;
    ecExtract* ecExtract1_ = nullptr;
    ArchiveList* lvwArchive_ = nullptr;
    ArchiveList* ListView_ = nullptr;
    QToolButton* btnShowComment_ = nullptr;
    QToolButton* btnReload_ = nullptr;
    QLabel* lblpassword_ = nullptr;
    QLineEdit* txtPassword_ = nullptr;
    QToolBar* Toolbar1_ = nullptr;
    std::array<QAction*, 9> toolbarButtons_ {};
    std::array<QLabel*, 4> panels_ {};
    QMenu* mnuActionS_ = nullptr;
    QMenu* Mnu_Affichage_ = nullptr;
    QMenu* mnuPopup_ = nullptr;
    QAction* Mnu_PetitICO_ = nullptr;
    QAction* Mnu_Liste_ = nullptr;
    QAction* Mnu_Detail_ = nullptr;
    std::array<QAction*, CommandItemCount> commandActions_ {};
    std::unique_ptr<quill::archive::OpenArchive> openArchive_;
    std::shared_ptr<const ZipRows> zipRows_; // the ZIP list's rows, over the control's last walk
    std::string openArchiveKey_; // the kind and path openArchive_ was made for
    bool activated_ = false;
    bool rarColumnsMade_ = false;
};
