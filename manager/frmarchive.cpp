/*
 * Main window of the archive manager. It builds one list for ZIP, CAB and ACE archives and a
 * second list for RAR archives, which has reload and comment buttons and a password field, plus
 * menus, a toolbar and a three-panel status bar. Opening an archive records its type, path and
 * name in Module1, switches which list shows, sets the column headers and widths, and applies a
 * command column that enables or disables the items kept in commandActions_. Menu, toolbar and
 * list commands pass through runCommand, so RunHandler handles their errors and the progress
 * window closes afterwards. The ZIP list is rebuilt from the Quillbox control's archive-update
 * event, and its progress events pass through quitgate so that a close asked for during an
 * operation takes effect between two files.
 */
#include "manager/frmarchive.h"

#include "archive/zip.h"
#include "common/heldinput.h"
#include "control/aside.h"

#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/cabview.h"
#include "manager/colors.h"
#include "manager/commandline.h"
#include "manager/forms.h"
#include "manager/frmextract.h"
#include "manager/frmprogress.h"
#include "manager/handler.h"
#include "manager/icons.h"
#include "manager/links.h"
#include "manager/module1.h"
#include "manager/modunace.h"
#include "manager/quitgate.h"
#include "manager/rarview.h"
#include "manager/settingsfiles.h"
#include "manager/zipformat.h"
#include "platform/cabinet/ecextract.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <sys/stat.h>

using quill::ui::Answer;
using quill::ui::Buttons;
using quill::ui::Icon;
using quill::ui::MsgBox;

namespace
{

// Used when the ZIP list is built and again on each ZIP open. Double-clicks reach
// lvwArchive_DblClick, which hands the row to the RowDoubleClick form.
const QString ListToolTip = QStringLiteral("Double-clic pour exécuter un fichier");

// Window title "product - path". With the empty path that Mnu_Fermer_Click passes, the title ends
// in " - ".
QString caption(const QString& path)
{
    return QStringLiteral("%1 - %2").arg(QLatin1String(ProductName), path);
}

// A name that is there but is no file (a folder, a pipe, a device) is refused before anything
// opens it or offers to create an archive over it: opening a pipe waits for a writer forever.
void refuseNonFile(const QString& path)
{
    // A name that stat cannot read, such as one that does not exist yet, passes here. That lets
    // mnuOpen_Click still offer to create it. Only an existing entry that is not a regular file
    // throws.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return;
    const char* what = S_ISDIR(st.st_mode) ? " : est un dossier" : " : n'est pas un fichier";
    // The error carries the path and a French reason. It leaves through the enclosing RunHandler
    // call of Form_Load or runCommand.
    throw quill::Error(quill::err::PathFileAccess, ProductName, path.toStdString() + what);
}

int twipsToPixels(const QWidget* w, int twips)
{
    // There are 1440 twips to an inch, and adding 720 rounds to the nearest pixel. For example,
    // 7845 twips at 96 dpi give (753120 + 720) / 1440 = 523 pixels.
    return (twips * w->logicalDpiX() + 720) / 1440;
}

} // namespace

// zipCtl_ is made in the initializer with this window as its parent, so every builder below can
// connect to it.
frmArchive::frmArchive(QWidget* parent)
    : QMainWindow(parent)
    , zipCtl_(new Quillbox(this))
{
    setObjectName(QStringLiteral("frmArchive"));
    zipCtl_->setObjectName(QStringLiteral("zipCtl"));
    ecExtract1_ = new ecExtract(this);
    ecExtract1_->setObjectName(QStringLiteral("ecExtract1"));
    setWindowTitle(QLatin1String(ProductName));
    setWindowIcon(ProgramIcon());

    buildLists();
    buildMenus();
    buildToolbar();
    buildStatusBar();

    connect(zipCtl_, &Quillbox::OnArchiveUpdate, this, [this] { zipCtl_OnArchiveUpdate(); });
    connect(zipCtl_, &Quillbox::OnZipProgress, this, &frmArchive::zipCtl_OnZipProgress);
    connect(zipCtl_, &Quillbox::OnUnzipProgress, this, &frmArchive::zipCtl_OnUnzipProgress);
    connect(zipCtl_, &Quillbox::OnDeleteProgress, this, &frmArchive::zipCtl_OnDeleteProgress);
    // The add, extract and delete completions share one handler, which only closes the progress
    // window.
    for (auto complete : { &Quillbox::OnZipComplete, &Quillbox::OnUnzipComplete, &Quillbox::OnDeleteComplete })
        connect(zipCtl_, complete, this, [this] { zipCtl_OnComplete(); });

    // This must run after buildMenus and buildToolbar: commandStates reads every commandActions_
    // slot, and only those two fill them.
    applyCommandColumn(CommandColumn::StartUp);

    // The narrowest the window may get.
    setMinimumWidth(twipsToPixels(this, 7845));
    resize(820, 560);
}

frmArchive::~frmArchive()
{
    // Closes the progress window in case an operation left it open.
    frmProgress::Unload();
}

// ---------------------------------------------------------------------------------------------
// Building the window

void frmArchive::buildLists()
{
    // Both lists are stacked in one column and start hidden. showArchiveList, showRarList and the
    // open routines decide which one shows.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);

    lvwArchive_ = new ArchiveList(central);
    lvwArchive_->setObjectName(QStringLiteral("lvwArchive"));
    const QStringList headers { QStringLiteral("Fichier"), QStringLiteral("Date/Heure"), QStringLiteral("Taille"),
        QStringLiteral("Compression"), QStringLiteral("Taux"), QStringLiteral("Chemin"), QStringLiteral("Attributs"),
        QStringLiteral("Système") };
    // ArchiveList numbers its columns from 1, so header c comes from index c - 1 of the eight
    // names.
    lvwArchive_->setColumnCount(int(headers.size()));
    for (int c = 1; c <= headers.size(); ++c)
        lvwArchive_->setColumnHeader(c, headers.at(c - 1));
    // Widths are in twips here as in the open routines: 2880 twips is two inches.
    lvwArchive_->setColumnWidth(1, 2880);
    lvwArchive_->setListToolTip(ListToolTip);
    lvwArchive_->hide();
    // Each list event is wrapped in runCommand, so a handler that throws is caught by RunHandler,
    // and the progress window is closed after it.
    connect(lvwArchive_, &ArchiveList::columnClicked, this,
        [this](int column) { runCommand([this, column] { lvwArchive_ColumnClick(column); }); });
    connect(
        lvwArchive_, &ArchiveList::mouseDown, this, [this](Qt::MouseButton button, int row, const QPoint& globalPos) {
            // The inner lambda copies button, row and the position, because the outer lambda's
            // arguments are gone once runCommand is called later in its own frame.
            runCommand([=, this] { lvwArchive_MouseDown(button, row, globalPos); });
        });
    connect(lvwArchive_, &ArchiveList::rowDoubleClicked, this,
        [this](int row) { runCommand([this, row] { lvwArchive_DblClick(row); }); });
    layout->addWidget(lvwArchive_, 1);

    // The RAR list. Its six columns are set once, by Form_Load.
    ListView_ = new ArchiveList(central);
    ListView_->setObjectName(QStringLiteral("ListView"));
    ListView_->hide();
    layout->addWidget(ListView_, 1);

    // The row under the RAR list: reload and comment buttons, then the password.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    btnReload_ = new QToolButton(central);
    btnReload_->setObjectName(QStringLiteral("btnReload"));
    btnReload_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnReload_->setToolTip(QStringLiteral("Recharger les données de l'archive"));
    btnReload_->hide();
    btnShowComment_ = new QToolButton(central);
    btnShowComment_->setObjectName(QStringLiteral("btnShowComment"));
    btnShowComment_->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    btnShowComment_->setToolTip(QStringLiteral("Visualiser les commentaires de l'archive"));
    btnShowComment_->hide();
    lblpassword_ = new QLabel(QStringLiteral("Mot de passe :"), central);
    lblpassword_->setObjectName(QStringLiteral("lblpassword"));
    lblpassword_->hide();
    txtPassword_ = new QLineEdit(central);
    txtPassword_->setObjectName(QStringLiteral("txtPassword"));
    txtPassword_->setEchoMode(QLineEdit::Password);
    txtPassword_->setMaximumWidth(240);
    txtPassword_->hide();
    lblpassword_->setBuddy(txtPassword_);
    connect(btnReload_, &QToolButton::clicked, this,
        [this] { runCommand([this] { rarview::btnReload_Click(rarControls()); }); });
    connect(btnShowComment_, &QToolButton::clicked, this,
        [this] { runCommand([this] { rarview::btnShowComment_Click(rarControls()); }); });
    row->addWidget(btnReload_);
    row->addWidget(btnShowComment_);
    row->addSpacing(12);
    row->addWidget(lblpassword_);
    row->addWidget(txtPassword_);
    row->addStretch(1);
    layout->addLayout(row);
    // Keeps the window's background where no list shows.
    layout->addStretch(0);

    setCentralWidget(central);
}

// Makes one menu item. The shortcut is optional, and the action is returned so callers can keep it
// in commandActions_ or as a checkable view item.
QAction* frmArchive::addItem(
    QMenu* menu, const char* name, const QString& caption, const QKeySequence& key, void (frmArchive::*handler)())
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    if (!key.isEmpty())
        a->setShortcut(key);
    connect(a, &QAction::triggered, this, [this, menu, handler] {
        // An item of a disabled menu is out of reach, by its shortcut too.
        for (QWidget* m = menu; m; m = m->parentWidget()) {
            auto* asMenu = qobject_cast<QMenu*>(m);
            if (!asMenu)
                break;
            if (!asMenu->menuAction()->isEnabled())
                return;
        }
        // run wraps the member handler in runCommand, like every other command.
        run(handler);
    });
    return a;
}

void frmArchive::buildMenus()
{
    QMenuBar* bar = menuBar();

    QMenu* mnuFile = bar->addMenu(QStringLiteral("&Fichier"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    addItem(mnuFile, "mnuOpen", QStringLiteral("&Ouvrir/Nouveau..."), QKeySequence(Qt::CTRL | Qt::Key_O),
        &frmArchive::mnuOpen_Click);
    mnuFile->addSeparator();
    addItem(mnuFile, "Mnu_Fermer", QStringLiteral("Fermer"), QKeySequence(Qt::CTRL | Qt::Key_F),
        &frmArchive::Mnu_Fermer_Click);
    mnuFile->addSeparator();
    QMenu* couleurs = mnuFile->addMenu(QStringLiteral("Couleurs"));
    couleurs->setObjectName(QStringLiteral("Mnu_Couleurs"));
    addItem(couleurs, "Mnu_CoulFdFICH", QStringLiteral("Couleur de fond des listes de fichiers"), {},
        &frmArchive::Mnu_CoulFdFICH_Click);
    addItem(couleurs, "Mnu_CoulTXTFICH", QStringLiteral("Couleur de texte des listes de fichiers"), {},
        &frmArchive::Mnu_CoulTXTFICH_Click);
    mnuFile->addSeparator();
    addItem(mnuFile, "Mnu_Assoc", QStringLiteral("Associations"), {}, &frmArchive::Mnu_Assoc_Click);
    mnuFile->addSeparator();
    addItem(mnuFile, "Mnu_DecoupFich", QStringLiteral("Découper/Restituer un fichier"),
        QKeySequence(Qt::CTRL | Qt::Key_D), &frmArchive::Mnu_DecoupFich_Click);
    mnuFile->addSeparator();
    addItem(
        mnuFile, "mnuExit", QStringLiteral("&Quitter"), QKeySequence(Qt::CTRL | Qt::Key_Q), &frmArchive::mnuExit_Click);

    mnuActionS_ = bar->addMenu(QStringLiteral("&Actions"));
    mnuActionS_->setObjectName(QStringLiteral("mnuActionS"));
    QAction* mnuAdd = addItem(mnuActionS_, "mnuAdd", QStringLiteral("&Ajouter..."), QKeySequence(Qt::CTRL | Qt::Key_A),
        &frmArchive::mnuAdd_Click);
    QAction* mnuDelete = addItem(mnuActionS_, "mnuDelete", QStringLiteral("&Supprimer"),
        QKeySequence(Qt::CTRL | Qt::Key_S), &frmArchive::mnuDelete_Click);
    QAction* mnuExtract = addItem(mnuActionS_, "mnuExtract", QStringLiteral("&Extraire..."),
        QKeySequence(Qt::CTRL | Qt::Key_E), &frmArchive::mnuExtract_Click);
    QAction* mnuView = addItem(mnuActionS_, "mnuView", QStringLiteral("&Visualiser"),
        QKeySequence(Qt::CTRL | Qt::Key_V), &frmArchive::mnuView_Click);
    mnuActionS_->addSeparator();
    addItem(mnuActionS_, "Mnu_SFX", QStringLiteral("Créer un fichier SFX > (Exe)"), {}, &frmArchive::Mnu_SFX_Click);
    QAction* Mnu_Selfpak = addItem(mnuActionS_, "Mnu_Selfpak", QStringLiteral("Créer un fichier Auto-extractible .EXE"),
        QKeySequence(Qt::CTRL | Qt::Key_X), &frmArchive::Mnu_Selfpak_Click);
    mnuActionS_->addSeparator();
    QAction* mnuSelectAll = addItem(mnuActionS_, "mnuSelectAll", QStringLiteral("Tout sélectionner"),
        QKeySequence(Qt::CTRL | Qt::Key_T), &frmArchive::mnuSelectAll_Click);
    QAction* mnuInvert = addItem(mnuActionS_, "mnuInvert", QStringLiteral("Inverser la Selection"),
        QKeySequence(Qt::CTRL | Qt::Key_I), &frmArchive::mnuInvert_Click);

    Mnu_Affichage_ = bar->addMenu(QStringLiteral("Affichage"));
    Mnu_Affichage_->setObjectName(QStringLiteral("Mnu_Affichage"));
    // Each time the menu opens, the tick moves to the item that matches the ZIP list's current
    // view.
    connect(Mnu_Affichage_, &QMenu::aboutToShow, this, [this] { run(&frmArchive::Mnu_Affichage_Click); });
    Mnu_PetitICO_ = addItem(Mnu_Affichage_, "Mnu_PetitICO", QStringLiteral("Petites icônes"), QKeySequence(Qt::Key_F5),
        &frmArchive::Mnu_PetitICO_Click);
    Mnu_Liste_ = addItem(
        Mnu_Affichage_, "Mnu_Liste", QStringLiteral("Liste"), QKeySequence(Qt::Key_F6), &frmArchive::Mnu_Liste_Click);
    Mnu_Detail_ = addItem(Mnu_Affichage_, "Mnu_Detail", QStringLiteral("Détails"), QKeySequence(Qt::Key_F7),
        &frmArchive::Mnu_Detail_Click);
    // The three items are not in an exclusive group: Mnu_Affichage_Click sets all three ticks by
    // hand. Details starts ticked, matching the list's report view.
    for (QAction* a : { Mnu_PetitICO_, Mnu_Liste_, Mnu_Detail_ })
        a->setCheckable(true);
    Mnu_Detail_->setChecked(true);

    // Sits directly on the menu bar and bypasses addItem, so it has no disabled-menu check.
    QAction* bundlex = bar->addAction(QStringLiteral("Bundlex"));
    bundlex->setObjectName(QStringLiteral("Mnu_Bundlex"));
    connect(bundlex, &QAction::triggered, this, [this] { run(&frmArchive::Mnu_Bundlex_Click); });

    QMenu* mnuHelp = bar->addMenu(QStringLiteral("&?"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    addItem(mnuHelp, "mnuAbout", QStringLiteral("A propos"), QKeySequence(Qt::Key_F2), &frmArchive::mnuAbout_Click);
    addItem(mnuHelp, "Mnu_Aide", QStringLiteral("Aide"), QKeySequence(Qt::Key_F1), &frmArchive::Mnu_Aide_Click);
    addItem(mnuHelp, "Mnu_AideEnLigne", QStringLiteral("Aide en ligne..."), {}, &frmArchive::Mnu_AideEnLigne_Click);
    addItem(mnuHelp, "Mnu_Don", QStringLiteral("Faire un don..."), {}, &frmArchive::Mnu_Don_Click);

    // The popup menu of the list, never in the menu bar.
    mnuPopup_ = new QMenu(QStringLiteral("Popup Menu"), this);
    mnuPopup_->setObjectName(QStringLiteral("mnuPopup"));
    addItem(mnuPopup_, "mnuPopupExtract", QStringLiteral("&Extraire..."), {}, &frmArchive::mnuExtract_Click);
    QAction* mnuPopupDelete
        = addItem(mnuPopup_, "mnuPopupDelete", QStringLiteral("&Supprimer..."), {}, &frmArchive::mnuDelete_Click);
    addItem(mnuPopup_, "mnuPopupView", QStringLiteral("&Visualiser..."), {}, &frmArchive::mnuView_Click);
    mnuPopup_->addSeparator();
    addItem(mnuPopup_, "mnuPopupEXE", QStringLiteral("Créer un fichier EXE"), {}, &frmArchive::mnuPopupEXE_Click);
    mnuPopup_->addSeparator();
    addItem(mnuPopup_, "mnuPopupSelectAll", QStringLiteral("Tout sélectionner"), {}, &frmArchive::mnuSelectAll_Click);
    addItem(mnuPopup_, "mnuPopupInvert", QStringLiteral("Inverser la Selection"), {}, &frmArchive::mnuInvert_Click);
    mnuPopup_->addSeparator();
    QAction* mnuPopupProperties = addItem(mnuPopup_, "mnuPopupProperties", QStringLiteral("&Propriétés du fichier..."),
        {}, &frmArchive::mnuPopupProperties_Click);

    // Returns a reference to the slot for a CommandItem. Menus are stored as their menuAction, so
    // disabling that slot greys the whole menu in the bar.
    auto at = [this](CommandItem item) -> QAction*& { return commandActions_[static_cast<std::size_t>(item)]; };
    at(CommandItem::mnuActionS) = mnuActionS_->menuAction();
    at(CommandItem::mnuAdd) = mnuAdd;
    at(CommandItem::mnuDelete) = mnuDelete;
    at(CommandItem::mnuExtract) = mnuExtract;
    at(CommandItem::mnuView) = mnuView;
    at(CommandItem::Mnu_Selfpak) = Mnu_Selfpak;
    at(CommandItem::mnuSelectAll) = mnuSelectAll;
    at(CommandItem::mnuInvert) = mnuInvert;
    at(CommandItem::Mnu_Affichage) = Mnu_Affichage_->menuAction();
    at(CommandItem::mnuPopup) = mnuPopup_->menuAction();
    at(CommandItem::mnuPopupDelete) = mnuPopupDelete;
    at(CommandItem::mnuPopupProperties) = mnuPopupProperties;
}

// The eight buttons are numbered from 1. toolbarButtons_ is indexed the same way and leaves slot 0
// unused, while the text table is read at i - 1.
void frmArchive::buildToolbar()
{
    Toolbar1_ = addToolBar(QStringLiteral("Barre d'outils"));
    Toolbar1_->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1_->setMovable(false);
    Toolbar1_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Toolbar1_->setIconSize(QSize(24, 24));
    struct Button {
        const char* caption;
        const char* tip;
    };
    static const Button buttons[8] = {
        { "Ouv.-Nouv.", "Ouvrir ZIP-CAB-RAR-ACE/ Créer archive ZIP-CAB" },
        { "Extraire", "Extraire l'archive ou fichier(s) sélectionné(s)" },
        { "Ajouter", "Ajouter fichier(s) ou dossier à l'archive" },
        { "Supprimer", "Supprimer fichier(s) de l'archive" },
        { "Bundlex", "Compression Auto-Extractible" },
        { "A propos", "A propos / Auteur" },
        { "Aide", "Aide sur Quillpak" },
        { "Quitter", "Quitter Quillpak" },
    };
    for (int i = 1; i <= 8; ++i) {
        // ToolbarIcon receives the same 1-based index as the button.
        QAction* a = Toolbar1_->addAction(ToolbarIcon(style(), i), QString::fromUtf8(buttons[i - 1].caption));
        a->setObjectName(QStringLiteral("Toolbar1Button%1").arg(i));
        a->setToolTip(QString::fromUtf8(buttons[i - 1].tip));
        connect(a, &QAction::triggered, this, [this, i] { runCommand([this, i] { Toolbar1_ButtonClick(i); }); });
        toolbarButtons_[static_cast<std::size_t>(i)] = a;
        // The separators split the buttons into groups: open to delete, Bundlex, about and help,
        // and quit.
        if (i == 4 || i == 5 || i == 7)
            Toolbar1_->addSeparator();
    }
    // Only the extract, add and delete buttons join commandActions_. applyCommandColumn leaves the
    // other five buttons as they are.
    commandActions_[static_cast<std::size_t>(CommandItem::Toolbar1Button2)] = toolbarButtons_[2];
    commandActions_[static_cast<std::size_t>(CommandItem::Toolbar1Button3)] = toolbarButtons_[3];
    commandActions_[static_cast<std::size_t>(CommandItem::Toolbar1Button4)] = toolbarButtons_[4];
}

void frmArchive::buildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    // Panels are numbered from 1, and slot 0 of panels_ is unused. Panel 1 holds the file count
    // and panel 2 the archive name or size. Panel 3 is permanent and shows the product and
    // version.
    for (int i = 1; i <= 3; ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        panel->setTextFormat(Qt::PlainText);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setMinimumWidth(120);
        panels_[static_cast<std::size_t>(i)] = panel;
    }
    bar->addWidget(panels_[1], 1);
    bar->addWidget(panels_[2], 2);
    bar->addPermanentWidget(panels_[3]);
    panels_[3]->setText(QStringLiteral("%1 %2").arg(QLatin1String(ProductName), QLatin1String(ProductVersion)));
}

// ---------------------------------------------------------------------------------------------
// Controls the other windows use

QAction* frmArchive::toolbarButton(int index) const
{
    // An index outside 1 to 8 gives nullptr, which the caller has to check.
    return index >= 1 && index <= 8 ? toolbarButtons_[static_cast<std::size_t>(index)] : nullptr;
}

QString frmArchive::panelText(int panel) const
{
    // A panel number outside 1 to 3 gives an empty string; setPanelText ignores such a number.
    return panel >= 1 && panel <= 3 ? panels_[static_cast<std::size_t>(panel)]->text() : QString();
}

void frmArchive::setPanelText(int panel, const QString& text)
{
    if (panel >= 1 && panel <= 3)
        panels_[static_cast<std::size_t>(panel)]->setText(text);
}

QIcon frmArchive::iglIcons(int index) const
{
    // Only index 1 has an icon: the row icon shared by the ZIP, CAB and ACE lists. Any other index
    // gives a null icon.
    return index == 1 ? RowIcon(style()) : QIcon();
}

QIcon frmArchive::ImageList(int index) const
{
    // RAR rows may use several pictures, so the index goes through to RarRowIcon unchanged.
    return RarRowIcon(style(), index);
}

// ---------------------------------------------------------------------------------------------
// Command states

void frmArchive::applyCommandColumn(CommandColumn column)
{
    // ApplyColumn receives the present states as well as the column, so the outcome may depend on
    // what was enabled before. Each item is then set one by one through setCommandEnabled.
    const CommandStates after = ApplyColumn(commandStates(), column);
    for (std::size_t i = 0; i < CommandItemCount; ++i)
        setCommandEnabled(static_cast<CommandItem>(i), after[i]);
}

bool frmArchive::commandEnabled(CommandItem item) const
{
    // For a menu this reads its menuAction, which is the state addItem's walk checks.
    return commandActions_[static_cast<std::size_t>(item)]->isEnabled();
}

void frmArchive::setCommandEnabled(CommandItem item, bool enabled)
{
    commandActions_[static_cast<std::size_t>(item)]->setEnabled(enabled);
    // Besides its menuAction, the popup's QMenu widget follows the state as well, since that menu
    // is shown with popup() and not from the menu bar.
    if (item == CommandItem::mnuPopup)
        mnuPopup_->setEnabled(enabled);
}

CommandStates frmArchive::commandStates() const
{
    // One flag per CommandItem, read in enum order from the stored actions.
    CommandStates s {};
    for (std::size_t i = 0; i < CommandItemCount; ++i)
        s[i] = commandActions_[i]->isEnabled();
    return s;
}

// ---------------------------------------------------------------------------------------------
// Start-up, activation, closing

void frmArchive::Form_Load(const QString& commandLine)
{
    // The RAR columns are made only once per window. Each width is the largest of the current
    // width and the twips needed for the header and for the sample value. Where the sample is
    // empty, only the header counts.
    if (!rarColumnsMade_) {
        rarColumnsMade_ = true;
        const QStringList rarHeaders { QStringLiteral("Nom fichiers"), QStringLiteral("Taille compressée"),
            QStringLiteral("Taille non compressée"), QStringLiteral("Date fichier"), QStringLiteral("Fichier CRC"),
            QStringLiteral("Dossier d'extraction") };
        // The list's default width cuts these headers and a full date: each column grows to show
        // its header and a typical value whole.
        const QStringList rarSamples { QString(), QStringLiteral("1023 Octets"), QStringLiteral("1023 Octets"),
            QStringLiteral("28/12/2028 23:58"), QStringLiteral("FFFFFFFF"), QString() };
        ListView_->setColumnCount(int(rarHeaders.size()));
        for (int c = 1; c <= rarHeaders.size(); ++c) {
            ListView_->setColumnHeader(c, rarHeaders.at(c - 1));
            const int width = std::max({ ListView_->columnWidth(c), ListView_->twipsFor(rarHeaders.at(c - 1)),
                ListView_->twipsFor(rarSamples.at(c - 1)) });
            ListView_->setColumnWidth(c, width);
        }
    }

    // Unreadable settings leave their defaults.
    settings::ReadOptions();
    // Colours are only read here. Form_Activate applies them when the window first shows.
    settings::ReadColors();

    // An empty command line reads the settings and opens no archive.
    if (commandLine.isEmpty())
        return;
    const QString here = QDir::currentPath();
    // The command line is resolved against the current folder, which also becomes the work folder.
    const CommandLineArchive a = ParseCommandLine(commandLine, here);
    Module1.WorkFolder = here;
    // A refusal from refuseNonFile, or a failure while opening, ends in RunHandler and does not
    // leave Form_Load.
    RunHandler(this, [&] {
        // A command line that names no archive skips the file check and reaches the default
        // message.
        if (a.kind != ArchiveNone)
            refuseNonFile(a.path);
        switch (a.kind) {
        case ArchiveZip:
            Module1.ArchiveType = ArchiveZip;
            Module1.ZipArchivePath = a.path;
            Module1.ZipArchiveName = a.name;
            OuvrirZIP();
            break;
        case ArchiveCab:
            Module1.ArchiveType = ArchiveCab;
            Module1.CabArchivePath = a.path;
            Module1.CabArchiveName = a.name;
            OuvrirCAB();
            break;
        case ArchiveRar:
            Module1.ArchiveType = ArchiveRar;
            Module1.RarArchivePath = a.path;
            Module1.RarArchiveName = a.name;
            OuvrirRAR();
            // This path does not call showRarList. OuvrirRAR swaps the lists itself, and the
            // buttons show disabled before ListerRAR runs.
            btnReload_->show();
            btnShowComment_->show();
            btnShowComment_->setEnabled(false);
            btnReload_->setEnabled(false);
            ListerRAR();
            break;
        case ArchiveAce:
            Module1.ArchiveType = ArchiveAce;
            Module1.AceArchivePath = a.path;
            Module1.AceArchiveName = a.name;
            OuvrirACE();
            break;
        default:
            MsgBox(this, QStringLiteral("Archive ZIP-CAB-RAR-ACE attendue !"), QStringLiteral("ERREUR"),
                Icon::Exclamation);
            break;
        }
    });
}

void frmArchive::Form_Activate()
{
    // Colour numbers are resolved against the ZIP list's palette. A number that resolves to no
    // valid colour falls back to the default, so both lists always get valid colours.
    const QPalette pal = lvwArchive_->reportView()->palette();
    QColor back = ColorFromNumber(Module1.ListBackColor, pal);
    QColor text = ColorFromNumber(Module1.ListTextColor, pal);
    if (!back.isValid())
        back = ColorFromNumber(DefaultListBackColor, pal);
    if (!text.isValid())
        text = ColorFromNumber(DefaultListTextColor, pal);
    lvwArchive_->setColors(back, text);
    ListView_->setColors(back, text);
}

void frmArchive::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // activated_ limits this call to the first show. Later colour changes reach Form_Activate
    // through SauveAffecteCoul.
    if (!activated_) {
        activated_ = true;
        Form_Activate();
    }
}

void frmArchive::hideAllWindows()
{
    // Every visible top-level window is hidden, this one and any dialogs included.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->hide();
}

void frmArchive::closeEvent(QCloseEvent* event)
{
    // With no command running, RequestEnd returns true and the window closes normally.
    if (quitgate::RequestEnd()) {
        event->accept();
        return;
    }
    // A command is running (an archive operation between two files): the current file is
    // finished first, and the program ends right after it.
    event->ignore();
    // The program leaves the screen at once while the running command finishes its current file.
    hideAllWindows();
}

// ---------------------------------------------------------------------------------------------
// Opening archives

void frmArchive::showArchiveList()
{
    // ZIP, CAB and ACE archives use this list. The RAR list and its whole button and password row
    // are hidden.
    lvwArchive_->show();
    ListView_->hide();
    btnReload_->hide();
    btnShowComment_->hide();
    lblpassword_->hide();
    txtPassword_->hide();
}

// The password label and field are not touched here. The reload and comment buttons show, but stay
// disabled until something enables them.
void frmArchive::showRarList()
{
    lvwArchive_->hide();
    ListView_->show();
    btnReload_->show();
    btnShowComment_->show();
    btnReload_->setEnabled(false);
    btnShowComment_->setEnabled(false);
}

void frmArchive::OuvrirZIP()
{
    // OuvrirZIP is also reached from the command line and from mnuOpen_Click, so the non-file
    // check runs again here.
    refuseNonFile(Module1.ZipArchivePath);
    Module1.ArchiveType = ArchiveZip;
    struct Column {
        const char* header;
        int width; // twips; -1 leaves the width
    };
    // A width of -1 leaves column 1 as it is, and 0 hides columns 7 and 8. A positive width is a
    // minimum, raised by the loop below.
    static const Column columns[8] = {
        { "Fichier", -1 },
        { "Date/Heure", 1440 },
        { "Taille", 800 },
        { "Compressé", 800 },
        { "Taux", 400 },
        { "Chemin", 2000 },
        { "", 0 },
        { "", 0 },
    };
    // The widths are minimums: a column grows to show its header and its widest usual value
    // whole in the list's font (a full date and time, nine-digit sizes, "-100%").
    const QLocale locale;
    const QString samples[8] = {
        QString(),
        Quillbox::FormatEntryDate(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58))),
        locale.toString(888888888),
        locale.toString(888888888),
        QStringLiteral("-100%"),
        QString(),
        QString(),
        QString(),
    };
    // For example, the Taux column asks for 400 twips. It becomes wider only if the header or
    // "-100%" needs more in the list's font.
    for (int c = 1; c <= 8; ++c) {
        const QString header = QString::fromUtf8(columns[c - 1].header);
        lvwArchive_->setColumnHeader(c, header);
        int width = columns[c - 1].width;
        if (width > 0)
            width = std::max({ width, lvwArchive_->twipsFor(header), lvwArchive_->twipsFor(samples[c - 1]) });
        if (width >= 0)
            lvwArchive_->setColumnWidth(c, width);
    }
    lvwArchive_->setListToolTip(ListToolTip);
    lvwArchive_->show();
    setWindowTitle(caption(Module1.ZipArchivePath));
    // The control gets the path first. Then the list is filled at once instead of waiting for the
    // control's event, which zipCtl_OnArchiveUpdate later recognises as the same walk.
    zipCtl_->setFilename(Module1.ZipArchivePath);
    zipCtl_OnArchiveUpdate();
    applyCommandColumn(CommandColumn::Zip);
}

// Keeps one open archive, cached under a key made of a type prefix and the encoded path. RAR, ACE
// or a missing path give an empty key, which drops the cached archive and returns null.
quill::archive::OpenArchive* frmArchive::openArchive()
{
    using namespace quill::archive;
    std::string key;
    if (Module1.ArchiveType == ArchiveZip && !zipCtl_->Filename().isEmpty())
        key = "zip:" + QFile::encodeName(zipCtl_->Filename()).toStdString();
    else if (Module1.ArchiveType == ArchiveCab && !Module1.CabArchivePath.isEmpty())
        key = "cab:" + QFile::encodeName(Module1.CabArchivePath).toStdString();
    // The archive is reopened when the key changes or when the last open gave nothing. For
    // "cab:/d/a.cab", substr(4) passes "/d/a.cab".
    if (key != openArchiveKey_ || !openArchive_) {
        openArchive_.reset();
        openArchiveKey_ = key;
        // A ZIP archive is opened over the control itself, not by its path.
        if (Module1.ArchiveType == ArchiveZip && !key.empty())
            openArchive_ = OpenZipOn(*zipCtl_);
        else if (!key.empty())
            openArchive_ = Open(Kind::Cab, key.substr(4));
    }
    return openArchive_.get();
}

// The bundle handed to cabview. The archive opens only when the lambda is called, through the same
// cache.
ArchiveContext frmArchive::archiveContext()
{
    ArchiveContext context;
    context.window = this;
    context.list = lvwArchive_;
    context.zipCtl = zipCtl_;
    context.cabExtractor = ecExtract1_;
    context.openArchive = [this] { return openArchive(); };
    return context;
}

void frmArchive::OuvrirCAB()
{
    Module1.ArchiveType = ArchiveCab;
    lvwArchive_->show();
    // Prepare fills the list through cabview. When it fails, the columns and panels keep what they
    // held.
    if (!Prepare()) {
        // The cabinet commands apply even so: with the add command still on from a ZIP archive,
        // the add dialog would build a new cabinet over the unreadable one.
        applyCommandColumn(CommandColumn::Cab);
        return;
    }

    lvwArchive_->setColumnHeader(1, QStringLiteral("Fichier"));
    lvwArchive_->setColumnHeader(2, QStringLiteral("Taille"));
    lvwArchive_->setColumnWidth(2, 800);
    // A cabinet shows only a name and a size. Columns 3 to 8 lose their headers and become
    // zero-width, while column 1 keeps its width.
    for (int c = 3; c <= 8; ++c) {
        lvwArchive_->setColumnHeader(c, QString());
        lvwArchive_->setColumnWidth(c, 0);
    }
    lvwArchive_->setListToolTip(QStringLiteral("Double-clic pour exécuter un fichier"));
    setWindowTitle(QStringLiteral("%1 - %2").arg(QLatin1String(ProductName), Module1.CabArchivePath));
    applyCommandColumn(CommandColumn::Cab);

    // The count is read after Prepare filled the list.
    setPanelText(1, QStringLiteral(" %1 Fichiers ").arg(lvwArchive_->rowCount()));
    // The cabinet may be gone already: then the second panel keeps what it held.
    const QFileInfo cabinet(Module1.CabArchivePath);
    if (!cabinet.isFile())
        return;
    // One arg() call: a name holding "%1" or "%2" must not take the size's place.
    setPanelText(2, QStringLiteral("%1 :  %2 Octets ").arg(Module1.CabArchiveName, QString::number(cabinet.size())));
}

bool frmArchive::Prepare()
{
    // Passes the shared row icon as the picture for every cabinet row.
    return cabview::Prepare(archiveContext(), iglIcons(1));
}

void frmArchive::OuvrirRAR()
{
    Module1.ArchiveType = ArchiveRar;
    lvwArchive_->hide();
    ListView_->show();
    setWindowTitle(caption(Module1.RarArchivePath));
    applyCommandColumn(CommandColumn::Rar);
    // Shows the archive's size before ListerRAR fills the list.
    rarview::ShowArchiveSize(rarControls());
}

void frmArchive::ListerRAR()
{
    rarview::ListerRAR(rarControls());
}

// Built anew at each call. It holds pointers to this window's RAR widgets, plus callbacks that
// write the status panels and fetch row pictures.
rarview::Controls frmArchive::rarControls()
{
    rarview::Controls c;
    c.window = this;
    c.list = ListView_;
    c.btnShowComment = btnShowComment_;
    c.btnReload = btnReload_;
    c.lblpassword = lblpassword_;
    c.txtPassword = txtPassword_;
    c.setPanelText = [this](int panel, const QString& text) { setPanelText(panel, text); };
    c.picture = [this](int index) { return ImageList(index); };
    return c;
}

void frmArchive::ResetForm()
{
    rarview::ResetForm(rarControls());
}

void frmArchive::OuvrirACE()
{
    Module1.ArchiveType = ArchiveAce;
    lvwArchive_->show();
    lvwArchive_->setListToolTip(QString());
    struct Column {
        const char* header;
        int width; // twips; -1 leaves it as it is
    };
    static const Column columns[8] = { { "Fichier", -1 }, { "Taille", 800 }, { "Compressé", 800 }, { "Taux", 400 },
        { "", 0 }, { "Date/Heure", 1440 }, { "Attributs", 600 }, { "", 0 } };
    // As in the ZIP list, the widths are minimums: a column grows to show its header and its
    // widest usual value whole (a full date and time, ten-digit sizes, " 100%").
    const QString samples[8]
        = { QString(), QStringLiteral("4294967295"), QStringLiteral("4294967295"), QStringLiteral(" 100%"), QString(),
              Quillbox::FormatEntryDate(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58))), QStringLiteral("ARHSD"),
              QString() };
    for (int c = 1; c <= 8; ++c) {
        const QString header = QString::fromUtf8(columns[c - 1].header);
        lvwArchive_->setColumnHeader(c, header);
        int width = columns[c - 1].width;
        if (width > 0)
            width = std::max({ width, lvwArchive_->twipsFor(header), lvwArchive_->twipsFor(samples[c - 1]) });
        if (width >= 0)
            lvwArchive_->setColumnWidth(c, width);
    }
    setWindowTitle(caption(Module1.AceArchivePath));
    applyCommandColumn(CommandColumn::Ace);
    // Called with nullptr before listing.
    frmExtract::SetExtraireACE(nullptr);
    // The folder is the path without the archive name. For example, "/d/a.ace" (8 characters)
    // minus "a.ace" (5) gives left(3), which is "/d/". qMax keeps the count at 0 when the name is
    // longer than the path.
    Module1.AceArchiveFolder
        = Module1.AceArchivePath.left(qMax(0, Module1.AceArchivePath.size() - Module1.AceArchiveName.size()));
    // Updates panel 1 with the running count while ListerACE lists.
    const auto showCount = [this](qulonglong listed) { setPanelText(1, QStringLiteral(" %1 Fichiers ").arg(listed)); };
    if (!modUnACE::ListerACE(
            *lvwArchive_, iglIcons(1), Module1.AceArchivePath, Module1.AceArchiveFolder, QString(), showCount))
        return; // closed, or another archive opened meanwhile
    // As for a cabinet: an archive gone by now leaves the status bar as it was.
    const QFileInfo archive(Module1.AceArchivePath);
    if (!archive.isFile())
        return;
    setPanelText(2,
        Module1.AceArchiveName + QStringLiteral(" :  ") + QString::number(archive.size()) + QStringLiteral(" Octets "));
    // After listing, panel 1 takes the list's own row count in place of the last running count.
    setPanelText(1, QLatin1Char(' ') + QString::number(lvwArchive_->rowCount()) + QStringLiteral(" Fichiers "));
}

// The rows of the ZIP list over the control's compact records of one walk: a row per entry with
// a name, its texts made when the row is drawn or sorted.
class ZipRows : public ArchiveList::RowSource
{
public:
    // Skips blank entries. rows_ keeps the positions of the others, and their uncompressed sizes
    // add up to the total.
    explicit ZipRows(std::shared_ptr<const quill::EntryList::Data> data)
        : data_(std::move(data))
    {
        rows_.reserve(data_->size());
        for (size_t i = 0; i < data_->size(); ++i) {
            if (data_->isBlank(i))
                continue;
            rows_.push_back(uint32_t(i));
            // Summed on the full 64-bit sizes: archives past 4 GiB are counted right. Declared
            // sizes are not bounded by the file, so the sum stops at the largest value rather
            // than wrapping.
            const uint64_t size = data_->compact[i].uncompressedSize;
            // This sum saturates instead of wrapping: with total_ = UINT64_MAX - 10 and a size of
            // 20, 20 > 10, so the total stays at UINT64_MAX.
            total_ = size > UINT64_MAX - total_ ? UINT64_MAX : total_ + size;
        }
        rows_.shrink_to_fit();
    }

    int rowCount() const override { return int(rows_.size()); }
    // Tags are 1-based entry positions: the entry at position 0 gets tag 1, blank entries included
    // in the numbering.
    qint32 tag(int row) const override { return qint32(rows_[size_t(row)] + 1); }
    // Columns 1 to 6 follow OuvrirZIP's headers. Columns 7 and 8 are zero-width and give empty
    // text.
    QString text(int row, int column) const override
    {
        const size_t i = rows_[size_t(row)];
        const quill::EntryList::Compact& c = data_->compact[i];
        switch (column) {
        case 1:
            return Quillbox::ParseFilename(data_->name(i));
        case 2:
            return dates_.formatWords(c.dosDate, c.dosTime);
        case 3:
            return GroupedSize(c.uncompressedSize);
        case 4:
            return GroupedSize(c.compressedSize);
        case 5:
            return SavingText(c.compressedSize, c.uncompressedSize);
        case 6:
            return Quillbox::ParsePath(data_->name(i));
        default:
            return QString();
        }
    }

    const quill::EntryList::Data* data() const { return data_.get(); }
    std::shared_ptr<const quill::EntryList::Data> sharedData() const { return data_; }
    // Reads an equal walk in place of the one the rows were made from.
    void adopt(std::shared_ptr<const quill::EntryList::Data> equal) { data_ = std::move(equal); }
    quint64 total() const { return total_; }

private:
    std::shared_ptr<const quill::EntryList::Data> data_;
    std::vector<uint32_t> rows_; // entry positions (from 0) of the rows
    quint64 total_ = 0;
    // Mutable so that the const text() can use it.
    mutable quill::EntryDateFormatter dates_;
};

// Lists from this many entries on make their rows on a worker.
constexpr size_t kAsideZipRows = 65536;

void frmArchive::zipCtl_OnArchiveUpdate()
{
    setWindowTitle(caption(zipCtl_->Filename()));
    // The control raises the event more than once for one walk (and the window lists once more
    // after opening), and walks an unchanged archive again before an operation: rows are made
    // again only when the entries or the list changed.
    std::shared_ptr<const quill::EntryList::Data> data = zipCtl_->Entries().data();
    // The rows count as shown only while the list still draws them. A CAB or ACE listing in
    // between replaces the source, so the next update rebuilds.
    const bool shown = zipRows_ && lvwArchive_->rowSource() == zipRows_.get();
    if (!shown || zipRows_->data() != data.get()) {
        // Comparing with the rows shown and making new ones read every entry: for a large list
        // that is done on a worker while the window repaints (its input is dropped meanwhile).
        // Both only read the walks, which nothing changes.
        const std::shared_ptr<const quill::EntryList::Data> before = shown ? zipRows_->sharedData() : nullptr;
        bool same = false;
        std::shared_ptr<ZipRows> made;
        const auto work = [&] {
            same = before && *before == *data;
            if (!same)
                made = std::make_shared<ZipRows>(data);
        };
        // The worker is used only for large walks, and only when AsideRunner allows yielding. The
        // work lambda captures by reference, so same and made are set when WaitAside returns.
        if (data->size() >= kAsideZipRows && quill::AsideRunner::mayYield()) {
            quill::WaitAside(work, [] { return true; });
            // Input held back while the worker ran is discarded.
            quill::DropHeldInput();
            // A newer walk was handed over meanwhile: its own event shows it.
            if (zipCtl_->Entries().data() != data)
                return;
        } else {
            // Small walks, or a context that cannot yield, do the same work inline.
            work();
        }
        if (same) {
            // The rows read the new walk from now on, so the earlier one (its equal) goes.
            zipRows_->adopt(std::move(data));
        } else {
            zipRows_ = std::move(made);
            // New rows replace the list's source, and every row gets the shared row icon.
            lvwArchive_->setRowSource(zipRows_, iglIcons(1));
        }
    }
    // zipRows_ is set by here: without shown rows, before is null, same stays false and new rows
    // are made.
    setPanelText(1, QString::number(lvwArchive_->rowCount()) + QStringLiteral(" fichier(s) "));
    setPanelText(
        2, Quillbox::ConvertBytesToString(static_cast<qint64>(std::min<quint64>(zipRows_->total(), INT64_MAX))));
}

void frmArchive::showProgress(const char* word, qint16 percentage, const QString& filename)
{
    // Raised before each file of an add, extract or delete: the one before it is complete, so
    // this is where a close asked for meanwhile takes effect.
    quitgate::AtFileBoundary();
    // The text reads, for example, "Ajout " + file name + "...".
    frmProgress::Report(this, percentage, QLatin1String(word) + filename + QStringLiteral("..."));
}

void frmArchive::zipCtl_OnZipProgress(qint16 Percentage, const QString& Filename)
{
    showProgress("Ajout ", Percentage, Filename);
}

void frmArchive::zipCtl_OnUnzipProgress(qint16 Percentage, const QString& Filename)
{
    showProgress("Extraction ", Percentage, Filename);
}

void frmArchive::zipCtl_OnDeleteProgress(qint16 Percentage, const QString& Filename)
{
    showProgress("Suppression ", Percentage, Filename);
}

void frmArchive::zipCtl_OnComplete()
{
    frmProgress::Unload();
}

// ---------------------------------------------------------------------------------------------
// Commands

void frmArchive::run(void (frmArchive::*handler)())
{
    // The member handler is bound to this window and handed on like any other command.
    runCommand([this, handler] { (this->*handler)(); });
}

void frmArchive::runCommand(const std::function<void()>& handler)
{
    RunHandler(this, handler);
    // An operation that stopped on an error may not have reported its completion: the progress
    // window never outlives the command.
    frmProgress::Unload();
}

// Indices follow the toolbar's 1-based numbering. The handlers are called directly, without
// addItem's menu check, and any other index does nothing.
void frmArchive::Toolbar1_ButtonClick(int index)
{
    switch (index) {
    case 1:
        mnuOpen_Click();
        break;
    case 2:
        mnuExtract_Click();
        break;
    case 3:
        mnuAdd_Click();
        break;
    case 4:
        mnuDelete_Click();
        break;
    case 5:
        Mnu_Bundlex_Click();
        break;
    case 6:
        mnuAbout_Click();
        break;
    case 7:
        Mnu_Aide_Click();
        break;
    case 8:
        mnuExit_Click();
        break;
    default:
        break;
    }
}

void frmArchive::mnuOpen_Click()
{
    quill::ui::FileDialog d;
    d.title = QStringLiteral("Ouvrir (ZIP-CAB-RAR-ACE)/Nouvelle archive (ZIP-CAB)");
    // Pipe-separated pairs of description and pattern. The last pair takes all four kinds at once.
    d.filter = QStringLiteral("Archives ZIP (*.zip)|*.zip|Archives CAB (*.cab)|*.cab|Archives RAR (*.rar)|*.rar|"
                              "Archives ACE (*.ace)|*.ace|Toutes les archives ZIP-CAB-RAR-ACE|*.zip;*.cab;*.rar;*.ace");
    const QString path = quill::ui::OpenFile(this, d);
    if (path.isEmpty())
        return;
    const QString title = Quillbox::ParseFilename(path);
    // The kind is the lowercased last three characters, so "Doc.ZIP" gives "zip".
    const QString kind = path.right(3).toLower();
    const bool exists = FileExists(path);

    // Only ZIP and CAB may be created, so a folder or device under that name is refused before the
    // creation offer.
    if (kind == QLatin1String("zip") || kind == QLatin1String("cab"))
        refuseNonFile(path);

    if (kind == QLatin1String("zip")) {
        // The lists switch only once the archive is going to be shown: a declined creation
        // leaves the window as it was.
        if (!exists
            && MsgBox(this, QStringLiteral("Créer une nouvelle archive %1 ?").arg(title),
                   QStringLiteral("Créer une Archive ZIP"), Icon::Question, Buttons::YesNo)
                != Answer::Yes)
            return;
        showArchiveList();
        Module1.ArchiveType = ArchiveZip;
        Module1.ZipArchivePath = path;
        Module1.ZipArchiveName = title;
        // The work folder is the path without its file name: "/d/a.zip" gives "/d/".
        Module1.WorkFolder = path.left(path.size() - title.size());
        // For a new archive the control gets its path before the add dialog, so the dialog's
        // additions create it. OuvrirZIP then passes refuseNonFile even if nothing was added,
        // because stat fails on a missing file.
        if (!exists) {
            zipCtl_->setFilename(path);
            lvwArchive_->clear();
            ShowForm(FormId::frmAdd, { this });
        } else {
            lvwArchive_->clear();
        }
        OuvrirZIP();
    } else if (kind == QLatin1String("cab")) {
        if (!exists
            && MsgBox(this, QStringLiteral("Créer une nouvelle archive %1 ?").arg(path),
                   QStringLiteral("Créer une Archive CAB"), Icon::Question, Buttons::YesNo)
                != Answer::Yes)
            return;
        showArchiveList();
        Module1.ArchiveType = ArchiveCab;
        Module1.CabArchivePath = path;
        Module1.CabArchiveName = title;
        setWindowTitle(caption(path));
        lvwArchive_->clear();
        // The add dialog creates the cabinet before OuvrirCAB lists it.
        if (!exists)
            ShowForm(FormId::frmAdd, { this });
        OuvrirCAB();
    } else if (kind == QLatin1String("rar")) {
        if (!exists) {
            MsgBox(this, QStringLiteral("Ouverture des fichiers RAR uniquement !"),
                QStringLiteral("Pas de création de fichier RAR"), Icon::Exclamation);
            return;
        }
        Module1.ArchiveType = ArchiveRar;
        showRarList();
        Module1.RarArchivePath = path;
        Module1.RarArchiveName = title;
        setWindowTitle(caption(path));
        // OuvrirRAR swaps the lists and sets the commands, and only then does ListerRAR fill the
        // RAR list.
        OuvrirRAR();
        ListerRAR();
    } else if (kind == QLatin1String("ace")) {
        if (!exists) {
            MsgBox(this, QStringLiteral("Ouverture des fichiers ACE uniquement !"),
                QStringLiteral("Pas de création de fichier RAR"), Icon::Exclamation);
            return;
        }
        Module1.ArchiveType = ArchiveAce;
        showArchiveList();
        Module1.AceArchivePath = path;
        Module1.AceArchiveName = title;
        setWindowTitle(caption(path));
        lvwArchive_->clear();
        OuvrirACE();
    } else {
        MsgBox(this, QStringLiteral("Archive ZIP-CAB-RAR-ACE attendue !"), QStringLiteral("ERREUR"), Icon::Exclamation);
    }
}

void frmArchive::Mnu_Fermer_Click()
{
    // A RAR listing still running ends at its next entry and shows nothing.
    rarview::StopListing();
    // Other commands read Module1.ArchiveType, so ArchiveNone tells them that no archive is open.
    Module1.ArchiveType = ArchiveNone;
    lvwArchive_->clear();
    lvwArchive_->hide();
    // The RAR view closes too, with its buttons and password.
    ListView_->clear();
    ListView_->hide();
    btnReload_->hide();
    btnShowComment_->hide();
    lblpassword_->hide();
    txtPassword_->clear();
    txtPassword_->hide();
    setWindowTitle(caption(QString()));
    setPanelText(1, QString());
    setPanelText(2, QString());
    // The Close column sets the command states for a window with no archive.
    applyCommandColumn(CommandColumn::Close);
}

void frmArchive::chooseListColor(qint32& variable)
{
    // The dialog opens on the colour in use; a cancel keeps the number as it was (a system
    // colour stays a system colour), and the file is rewritten all the same.
    const QColor shown = ColorFromNumber(variable, lvwArchive_->reportView()->palette());
    // A number that resolves to no valid colour opens the dialog on white.
    const std::optional<QColor> chosen = quill::ui::ChooseColor(this, shown.isValid() ? shown : QColor(Qt::white));
    if (chosen)
        variable = NumberFromColor(*chosen);
    SauveAffecteCoul();
}

void frmArchive::Mnu_CoulFdFICH_Click()
{
    chooseListColor(Module1.ListBackColor);
}

void frmArchive::Mnu_CoulTXTFICH_Click()
{
    chooseListColor(Module1.ListTextColor);
}

void frmArchive::SauveAffecteCoul()
{
    // A file that cannot be written is passed over; the colours are applied all the same.
    settings::WriteColors();
    // Form_Activate applies the new numbers to both lists at once.
    Form_Activate();
}

void frmArchive::Mnu_Assoc_Click()
{
    ShowForm(FormId::FrmAssoc, { this });
}

void frmArchive::Mnu_DecoupFich_Click()
{
    ShowForm(FormId::Decouper, { this });
}

void frmArchive::mnuExit_Click()
{
    close();
}

void frmArchive::mnuAdd_Click()
{
    // Nothing happens until zipCtl_ has a file name, which OuvrirZIP or the new-ZIP path of
    // mnuOpen_Click set.
    if (zipCtl_->Filename().isEmpty())
        return;
    ShowForm(FormId::frmAdd, { this });
}

void frmArchive::mnuDelete_Click()
{
    if (zipCtl_->Filename().isEmpty())
        return;
    ShowForm(FormId::frmDelete, { this });
}

void frmArchive::mnuExtract_Click()
{
    FormRequest request { this };
    // The caption names the open archive's path. With no archive open, the caption stays empty.
    switch (Module1.ArchiveType) {
    case ArchiveZip:
        request.caption = QStringLiteral("Extraction de : ") + Module1.ZipArchivePath;
        break;
    case ArchiveCab:
        request.caption = QStringLiteral("Extraction de : ") + Module1.CabArchivePath;
        break;
    case ArchiveRar:
        request.caption = QStringLiteral("Extraction de : ") + Module1.RarArchivePath;
        break;
    case ArchiveAce:
        request.caption = QStringLiteral("Extraction de : ") + Module1.AceArchivePath;
        break;
    default:
        break;
    }
    ShowForm(FormId::frmExtract, request);
    // The RAR extraction form follows the extract form only when a RAR archive is open and a RAR
    // extract folder is set.
    if (!Module1.RarExtractFolder.isEmpty() && Module1.ArchiveType == ArchiveRar)
        ShowForm(FormId::ExtraireRAR, { this });
}

void frmArchive::mnuView_Click()
{
    ShowForm(FormId::View, { this });
}

void frmArchive::Mnu_SFX_Click()
{
    ShowForm(FormId::frmSFX, { this });
}

void frmArchive::Mnu_Selfpak_Click()
{
    ShowForm(FormId::Selfpak, { this });
}

void frmArchive::mnuPopupEXE_Click()
{
    ShowForm(FormId::Selfpak, { this });
}

void frmArchive::mnuPopupProperties_Click()
{
    ShowForm(FormId::frmProperties, { this });
}

void frmArchive::mnuSelectAll_Click()
{
    lvwArchive_->selectAll();
}

void frmArchive::mnuInvert_Click()
{
    lvwArchive_->invertSelection();
}

void frmArchive::Mnu_Affichage_Click()
{
    switch (lvwArchive_->view()) {
    case ArchiveList::SmallIcon:
        Mnu_PetitICO_->setChecked(true);
        Mnu_Liste_->setChecked(false);
        Mnu_Detail_->setChecked(false);
        break;
    case ArchiveList::List:
        Mnu_PetitICO_->setChecked(false);
        Mnu_Liste_->setChecked(true);
        Mnu_Detail_->setChecked(false);
        break;
    case ArchiveList::Report:
        Mnu_PetitICO_->setChecked(false);
        Mnu_Liste_->setChecked(false);
        Mnu_Detail_->setChecked(true);
        break;
    // The large-icon view has no menu item, so the ticks stay as they were.
    case ArchiveList::Icon:
        break;
    }
}

void frmArchive::setView(int view)
{
    // Both lists change view together, so the RAR list keeps the same view as the ZIP list.
    lvwArchive_->setView(static_cast<ArchiveList::View>(view));
    ListView_->setView(static_cast<ArchiveList::View>(view));
}

void frmArchive::Mnu_PetitICO_Click()
{
    setView(ArchiveList::SmallIcon);
}

void frmArchive::Mnu_Liste_Click()
{
    setView(ArchiveList::List);
}

void frmArchive::Mnu_Detail_Click()
{
    setView(ArchiveList::Report);
}

void frmArchive::Mnu_Bundlex_Click()
{
    ShowForm(FormId::FrmBundlex, { this });
}

void frmArchive::mnuAbout_Click()
{
    ShowForm(FormId::frmAbout, { this });
}

void frmArchive::Mnu_Aide_Click()
{
    const QString path = ProgramFolder() + QLatin1String(HelpFileName);
    // The file is checked first, so a missing help file and one no program could open get
    // different messages.
    if (!FileExists(path)) {
        MsgBox(this, QStringLiteral("Le fichier d'aide est introuvable :\n%1").arg(path), QStringLiteral("Aide"),
            Icon::Exclamation);
        return;
    }
    if (!quill::ui::OpenUrl(QUrl::fromLocalFile(path)))
        MsgBox(this, QStringLiteral("Aucun programme n'a pu afficher le fichier d'aide :\n%1").arg(path),
            QStringLiteral("Aide"), Icon::Exclamation);
}

void frmArchive::Mnu_AideEnLigne_Click()
{
    quill::ui::OpenUrl(QUrl(QLatin1String(OnlineHelpUrl)));
}

void frmArchive::Mnu_Don_Click()
{
    quill::ui::OpenUrl(QUrl(QLatin1String(DonationUrl)));
}

void frmArchive::lvwArchive_ColumnClick(int column)
{
    lvwArchive_->sortByColumn(column);
}

void frmArchive::lvwArchive_MouseDown(Qt::MouseButton button, int row, const QPoint& globalPos)
{
    // Only a right click on a non-empty list, with an archive type not above ArchiveCab, goes
    // further.
    if (Module1.ArchiveType > ArchiveCab || lvwArchive_->rowCount() == 0 || button != Qt::RightButton)
        return;
    // A click below the rows gives a negative row and opens nothing.
    if (row < 0)
        return;
    // A row already selected keeps the whole selection. Another row replaces it, so the popup acts
    // on what the user sees.
    if (!lvwArchive_->isSelected(row)) {
        lvwArchive_->clearSelection();
        lvwArchive_->setSelected(row, true);
    }
    // The properties dialog shows the row under the pointer.
    lvwArchive_->setCurrentRow(row);
    // The popup opens only while its command is enabled, which setCommandEnabled keeps in step
    // with the menu itself.
    if (commandEnabled(CommandItem::mnuPopup))
        mnuPopup_->popup(globalPos);
}

void frmArchive::lvwArchive_DblClick(int row)
{
    FormRequest request { this };
    // The form receives the row under the pointer.
    request.row = row;
    ShowForm(FormId::RowDoubleClick, request);
}
