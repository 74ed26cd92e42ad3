#include "manager/decouper.h"

#include "manager/colors.h"
#include "manager/handler.h"
#include "manager/module1.h"
#include "manager/splitter.h"
#include "platform/foldertree/foldertreeview.h"
#include "platform/ui/ui.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <limits>

using quill::ui::Icon;
using quill::ui::MsgBox;

namespace
{

Decouper* openWindow = nullptr;

// "*" any run, "?" one character, letters without regard to case.
bool MatchOne(QStringView pattern, QStringView name)
{
    qsizetype p = 0, n = 0, star = -1, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size()
            && (pattern[p] == QLatin1Char('?') || pattern[p].toCaseFolded() == name[n].toCaseFolded())
            && pattern[p] != QLatin1Char('*')) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            mark = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

void SetListColors(QWidget* w)
{
    QPalette pal = w->palette();
    QColor back = ColorFromNumber(Module1.ListBackColor, pal);
    QColor text = ColorFromNumber(Module1.ListTextColor, pal);
    if (!back.isValid())
        back = ColorFromNumber(DefaultListBackColor, pal);
    if (!text.isValid())
        text = ColorFromNumber(DefaultListTextColor, pal);
    pal.setColor(QPalette::Base, back);
    pal.setColor(QPalette::Text, text);
    w->setPalette(pal);
}

} // namespace

Decouper* Decouper::instance()
{
    return openWindow;
}

Decouper::Decouper(QWidget* parent)
    : quill::ui::QuillDialog(parent)
    , Frame2_(new QGroupBox(QStringLiteral("Dossiers : "), this))
    , Tree1_(new FolderTreeview(Frame2_))
    , File1_(new QListWidget(this))
    , Frame3_(new QGroupBox(QStringLiteral("Filtre de sélection des fichiers :"), this))
    , Text1_(new QLineEdit(QStringLiteral("*.*"), Frame3_))
    , Label1_(new QLabel(QStringLiteral("Taille des partitions en Ko :"), this))
    , Combo1_(new QComboBox(this))
    , Label2_(new QLabel(QStringLiteral("Taille :"), this))
    , Label3_(new QLabel(this))
    , Command2_(new QPushButton(QStringLiteral("&Aide"), this))
    , Command1_(new QPushButton(QStringLiteral("&Fermer"), this))
    , Decouper_(new QPushButton(QStringLiteral("&Découper"), this))
    , Joindre_(new QPushButton(QStringLiteral("&Restituer"), this))
{
    setObjectName(QStringLiteral("Decouper"));
    setWindowTitle(QStringLiteral("Découper / Restituer un fichier"));
    Frame2_->setObjectName(QStringLiteral("Frame2"));
    Tree1_->setObjectName(QStringLiteral("Tree1"));
    File1_->setObjectName(QStringLiteral("File1"));
    Frame3_->setObjectName(QStringLiteral("Frame3"));
    Text1_->setObjectName(QStringLiteral("Text1"));
    Label1_->setObjectName(QStringLiteral("Label1"));
    Combo1_->setObjectName(QStringLiteral("Combo1"));
    Label2_->setObjectName(QStringLiteral("Label2"));
    Label3_->setObjectName(QStringLiteral("Label3"));
    Command2_->setObjectName(QStringLiteral("Command2"));
    Command1_->setObjectName(QStringLiteral("Command1"));
    Decouper_->setObjectName(QStringLiteral("Decouper"));
    Joindre_->setObjectName(QStringLiteral("Joindre"));

    File1_->setSelectionMode(QAbstractItemView::SingleSelection);
    Label3_->setTextFormat(Qt::PlainText);
    Combo1_->setEditable(true);
    Combo1_->setInsertPolicy(QComboBox::NoInsert);
    // Typed keys reach the box itself (its line edit's focus proxy), which hands them to the line
    // edit directly: the filter sits on both.
    Combo1_->installEventFilter(this);
    Combo1_->lineEdit()->installEventFilter(this);
    Decouper_->setEnabled(false);
    Joindre_->setEnabled(false);

    auto* treeLayout = new QVBoxLayout(Frame2_);
    treeLayout->addWidget(Tree1_);
    auto* filterLayout = new QVBoxLayout(Frame3_);
    filterLayout->addWidget(Text1_);

    auto* right = new QVBoxLayout;
    right->addWidget(File1_, 1);
    right->addWidget(Frame3_);
    right->addWidget(Label1_);
    right->addWidget(Combo1_);
    auto* size = new QHBoxLayout;
    size->addWidget(Label2_);
    size->addWidget(Label3_, 1);
    right->addLayout(size);

    auto* top = new QHBoxLayout;
    top->addWidget(Frame2_, 1);
    top->addLayout(right, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command2_);
    buttons->addStretch(1);
    buttons->addWidget(Decouper_);
    buttons->addWidget(Joindre_);
    buttons->addWidget(Command1_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(640, 420);

    connect(Tree1_, &FolderTreeview::FolderChange, this, [this] { Tree1_FolderChange(); });
    connect(Text1_, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    connect(File1_, &QListWidget::itemSelectionChanged, this, [this] {
        if (!filling_)
            File1_Click();
    });
    // A click on the row already selected runs the handler again too.
    connect(File1_, &QListWidget::itemClicked, this, [this] { File1_Click(); });
    connect(Command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2_, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Decouper_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { Decouper_Click(); }); });
    connect(Joindre_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { Joindre_Click(); }); });

    Form_Load();
    openWindow = this;
}

Decouper::~Decouper()
{
    if (openWindow == this)
        openWindow = nullptr;
}

void Decouper::Form_Load()
{
    Combo1_->addItems({ QStringLiteral("2800"), QStringLiteral("1400"), QStringLiteral("1200"), QStringLiteral("700"),
        QStringLiteral("300") });
    Combo1_->setEditText(QStringLiteral("1400"));
}

void Decouper::Form_Activate()
{
    SetListColors(File1_);
    SetListColors(Text1_);
    SetListColors(Combo1_);
    try {
        // The tree raises FolderChange, which sets CurrentFolder and the list.
        Tree1_->setSelectedFolderPath(ProgramFolder());
    } catch (const quill::Error&) {
        // The program's folder cannot be shown: the tree stays where it is.
    }
}

QString Decouper::TreeFolder(const QString& selected)
{
    return CurrentFolderForTree(selected);
}

void Decouper::Tree1_FolderChange()
{
    Decouper_->setEnabled(false);
    Joindre_->setEnabled(false);
    Label3_->setText(QString());
    const QString selected = Tree1_->SelectedFolderPath();
    if (selected.isEmpty())
        Command2_->setEnabled(false);
    Module1.CurrentFolder = TreeFolder(selected);
    SetFileListPath(Module1.CurrentFolder);
}

bool Decouper::PatternMatches(const QString& pattern, const QString& name)
{
    for (const QString& raw : pattern.split(QLatin1Char(';'))) {
        const QString p = raw.trimmed();
        if (p.isEmpty())
            continue;
        if (p == QLatin1String("*.*") || MatchOne(p, name))
            return true;
        // As on the system the names come from, "x.*" also stands for "x" without extension.
        if (p.endsWith(QLatin1String(".*")) && MatchOne(QStringView(p).chopped(2), name))
            return true;
    }
    return false;
}

bool Decouper::SetFileListPath(const QString& folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || !info.isReadable())
        return false;
    filePath_ = folder;
    RefreshFileList();
    return true;
}

bool Decouper::SetFileListPattern(const QString& pattern)
{
    bool any = false;
    for (const QString& p : pattern.split(QLatin1Char(';')))
        any = any || !p.trimmed().isEmpty();
    if (!any || pattern.contains(QLatin1Char('/')))
        return false;
    pattern_ = pattern;
    RefreshFileList();
    return true;
}

void Decouper::RefreshFileList()
{
    if (filePath_.isEmpty())
        return;
    const QDir dir(filePath_);
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase))
        if (PatternMatches(pattern_, name))
            names << name;
    fillList(names);
}

void Decouper::fillList(const QStringList& names)
{
    // A fresh list keeps the row that was selected, without running the click handler.
    const QString selected = firstSelectedRow();
    filling_ = true;
    File1_->clear();
    File1_->addItems(names);
    if (!selected.isEmpty())
        for (int i = 0; i < File1_->count(); ++i)
            if (File1_->item(i)->text() == selected) {
                File1_->setCurrentRow(i);
                break;
            }
    filling_ = false;
}

QString Decouper::firstSelectedRow() const
{
    for (int i = 0; i < File1_->count(); ++i)
        if (File1_->item(i)->isSelected())
            return File1_->item(i)->text();
    return QString();
}

void Decouper::Text1_Change()
{
    if (!SetFileListPattern(Text1_->text()))
        SetFileListPattern(QStringLiteral("*.*"));
}

bool Decouper::Combo1_KeyPress(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Backspace)
        return true;
    const QString text = key.text();
    // Keys without a character (arrows, Delete, Home...) are no key presses of the box.
    if (text.isEmpty() || key.key() == Qt::Key_Delete)
        return true;
    return text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9');
}

bool Decouper::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == Combo1_ || watched == Combo1_->lineEdit()) && event->type() == QEvent::KeyPress
        && !Combo1_KeyPress(*static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void Decouper::File1_Click()
{
    for (int i = 0; i < File1_->count(); ++i) {
        if (!File1_->item(i)->isSelected()) {
            Decouper_->setEnabled(false);
            continue;
        }
        Decouper_->setEnabled(true);
        const QString full = FixPath(Module1.CurrentFolder) + File1_->item(i)->text();
        const QFileInfo info(full);
        if (info.exists())
            Label3_->setText(SizeLabelText(info.size()));
        Joindre_->setEnabled(full.endsWith(QLatin1String("001")));
        return;
    }
}

void Decouper::Command1_Click()
{
    close();
}

void Decouper::Command2_Click()
{
    const QStringList lines { QStringLiteral("DECOUPER :"),
        QStringLiteral("Sélectionnez le fichier que vous désirez découper."),
        QStringLiteral("Sélectionner la taille des partitions (Format de disquettes)."),
        QStringLiteral("Cliquez sur le bouton < Découper >."), QString(), QStringLiteral("RESTITUER :"),
        QStringLiteral("Copier à partir des disquettes de sauvegarde tous "),
        QStringLiteral("les fichiers précédemment découpés dans un dossier."),
        QStringLiteral("Sélectionnez le premier fichier ****.001."),
        QStringLiteral("Cliquez sur le bouton < Restituer >."),
        QStringLiteral("Tous les fichiers ****.00X seront pris en compte.") };
    MsgBox(this, lines.join(QLatin1Char('\r')), QStringLiteral("Information"), Icon::Information);
}

void Decouper::Decouper_Click()
{
    if (working_)
        return;
    const QString text = Combo1_->currentText().trimmed();
    bool digits = !text.isEmpty();
    for (const QChar c : text)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits) {
        MsgBox(this, QStringLiteral(" veuillez entrer une valeur numérique"),
            QStringLiteral("Erreur : valeur non numérique"), Icon::Information);
        return;
    }
    const QString row = firstSelectedRow();
    if (!row.isEmpty()) {
        bool fits = false;
        const qint64 k = text.toLongLong(&fits);
        working_ = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done { working_ };
        if (!fits || k > std::numeric_limits<qint32>::max())
            MsgBox(this, QStringLiteral("Erreur lors de la découpe du fichier !"), QStringLiteral("Erreur"),
                Icon::Exclamation);
        else
            DecoupeFichier(FixPath(Module1.CurrentFolder) + row, static_cast<qint32>(k), this);
    }
    Decouper_->setEnabled(false);
}

void Decouper::Joindre_Click()
{
    if (working_)
        return;
    const QString name = firstSelectedRow();
    if (name.right(3) != QLatin1String("001")) {
        MsgBox(this, QStringLiteral(" veuillez selectionner un fichier dont l'extention se termine par 001 !"),
            QStringLiteral("Erreur : Mauvais fichier ... "), Icon::Information);
        return;
    }
    working_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done { working_ };
    RestitueFichiers(FixPath(Module1.CurrentFolder) + name, this);
}
