#include "builders/bundlex/bundlex.h"

#include "builders/selfpak/selfpak.h"
#include "builders/selfpak/sfxbuild.h"
#include "common/error.h"
#include "common/sfxlayout.h"
#include "platform/ui/ui.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <climits>
#include <new>

namespace
{

const QString kCaption = QStringLiteral("Bundlex v2.4.0");
const QString kQuit = QStringLiteral("&Quitter");
const QString kQuitTip = QStringLiteral("Ferme l'application");
const QString kStubFile = QStringLiteral("Unpakker.Dat");

std::string toNative(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A name as a message box can show it: line breaks and other control characters as "?".
QString shown(QString name)
{
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    return name;
}

QPushButton* button(const QString& text, const QString& tip, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    b->setAutoDefault(false);
    return b;
}

QGroupBox* frame(const QString& title, const char* name, QWidget* parent)
{
    auto* f = new QGroupBox(title, parent);
    f->setObjectName(QLatin1String(name));
    return f;
}

} // namespace

QString BundlexResultText(const QString& output, uint64_t totalSize, uint64_t outputLength, const QLocale& locale)
{
    const QString crlf = QStringLiteral("\r\n");
    const QString cr = QStringLiteral("\r");
    const QString percent = SfxRatioText(totalSize, outputLength, locale);
    return QStringLiteral("Le fichier : ") + output + QStringLiteral(" a été créé avec succés !") + crlf + crlf + cr
        + QStringLiteral("Taille totale des fichier(s) : ") + QString::number(totalSize) + QStringLiteral(" Octets.")
        + crlf + crlf + cr + QStringLiteral("Taille du fichier autoextractible : ") + QString::number(outputLength)
        + QStringLiteral(" Octets.") + crlf + crlf + cr + QStringLiteral("Taux de compression : ") + percent
        + QLatin1Char('.');
}

FrmBundlex::FrmBundlex(const BundlexState& state, QWidget* parent)
    : quill::ui::QuillDialog(parent)
    , state_(state)
{
    setObjectName(QStringLiteral("FrmBundlex"));
    setWindowTitle(kCaption);

    SSTab1 = new QTabWidget(this);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    SSTab1->setGeometry(6, 6, 508, 318);

    // Tab 0: the files.
    auto* page0 = new QWidget;
    Frame1 = frame(QStringLiteral("Liste des fichiers "), "Frame1", page0);
    Frame1->setGeometry(6, 6, 490, 272);
    List1 = new QListWidget(Frame1);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setGeometry(10, 22, 346, 238);
    Coll = new QListWidget(Frame1);
    Coll->setObjectName(QStringLiteral("Coll"));
    Coll->hide();
    Frame2 = frame(QString(), "Frame2", Frame1);
    Frame2->setGeometry(364, 16, 116, 118);
    Command1 = button(QStringLiteral("&Ajouter"), QStringLiteral("Ajouter un fichier à la liste"), "Command1", Frame2);
    Command1->setGeometry(8, 12, 100, 28);
    Command2 = button(QStringLiteral("&Supprimer"), QStringLiteral("Supprime le fichier séléctionné de la liste"),
        "Command2", Frame2);
    Command2->setGeometry(8, 46, 100, 28);
    Command3 = button(QStringLiteral("&Tout supprimer"), QStringLiteral("Supprime tous les fichiers de la liste"),
        "Command3", Frame2);
    Command3->setGeometry(8, 80, 100, 28);
    Frame3 = frame(QString(), "Frame3", Frame1);
    Frame3->setGeometry(364, 176, 116, 84);
    Command5 = button(QStringLiteral("&Suivant >..."), QStringLiteral("Vers création du fichier auto-extractible..."),
        "Command5", Frame3);
    Command5->setGeometry(8, 12, 100, 28);
    Command5->setEnabled(false);
    Command4 = button(kQuit, kQuitTip, "Command4", Frame3);
    Command4->setGeometry(8, 46, 100, 28);
    SSTab1->addTab(page0, QStringLiteral("Ajout de Fichiers"));

    // Tab 1: the output name and the build.
    auto* page1 = new QWidget;
    Frame4 = frame(QStringLiteral("Non du fichier auto-extractible (.EXE ) "), "Frame4", page1);
    Frame4->setGeometry(6, 6, 490, 272);
    Label1 = new QLabel(QStringLiteral("Nom du fichier EXE :"), Frame4);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(10, 26, 130, 22);
    Text3 = new QLineEdit(Frame4);
    Text3->setObjectName(QStringLiteral("Text3"));
    Text3->setGeometry(140, 24, 232, 26);
    Command6 = button(QStringLiteral("&Parcourir..."), QStringLiteral("Parcourir..."), "Command6", Frame4);
    Command6->setGeometry(380, 24, 100, 26);
    Label2 = new QLabel(QStringLiteral("Entrez le nom du fichier auto-extractible EXE avec son chemin ou cliquez sur "
                                       "le bouton  < Parcourir... > ."),
        Frame4);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setWordWrap(true);
    Label2->setGeometry(10, 58, 470, 40);
    Status = new QLabel(Frame4);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setTextFormat(Qt::PlainText);
    Status->setGeometry(10, 106, 470, 20);
    PG = new QProgressBar(Frame4);
    PG->setObjectName(QStringLiteral("PG"));
    PG->setTextVisible(false);
    PG->setGeometry(10, 132, 470, 18);
    PG->hide();
    Frame5 = frame(QString(), "Frame5", Frame4);
    Frame5->setGeometry(10, 208, 470, 52);
    Command9
        = button(QStringLiteral("< &Précédent..."), QStringLiteral("Retour <Ajout de Fichiers>"), "Command9", Frame5);
    Command9->setGeometry(8, 14, 140, 28);
    Command8 = button(kQuit, kQuitTip, "Command8", Frame5);
    Command8->setGeometry(164, 14, 140, 28);
    Command7 = button(
        QStringLiteral("&Appliquer..."), QStringLiteral("Création du fichier auto-extractible"), "Command7", Frame5);
    Command7->setGeometry(320, 14, 140, 28);
    Command7->setEnabled(false);
    SSTab1->addTab(page1, QStringLiteral("Nom du Fichier EXE"));

    setFixedSize(520, 330);

    connect(Command1, &QPushButton::clicked, this, &FrmBundlex::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &FrmBundlex::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &FrmBundlex::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &FrmBundlex::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &FrmBundlex::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &FrmBundlex::Command6_Click);
    connect(Command7, &QPushButton::clicked, this, &FrmBundlex::Command7_Click);
    connect(Command8, &QPushButton::clicked, this, &FrmBundlex::Command8_Click);
    connect(Command9, &QPushButton::clicked, this, &FrmBundlex::Command9_Click);
    connect(Text3, &QLineEdit::textChanged, this, &FrmBundlex::Text3_Change);

    Form_Load();
}

FrmBundlex::~FrmBundlex() = default;

void FrmBundlex::Form_Load()
{
    SSTab1->setCurrentIndex(0);
    SSTab1->setTabEnabled(0, true);
    SSTab1->setTabEnabled(1, false);
}

void FrmBundlex::Form_Activate()
{
    for (QWidget* w : { static_cast<QWidget*>(List1), static_cast<QWidget*>(Text3) }) {
        QPalette pal = w->palette();
        if (state_.ListBackColor.isValid())
            pal.setColor(QPalette::Base, state_.ListBackColor);
        if (state_.ListTextColor.isValid())
            pal.setColor(QPalette::Text, state_.ListTextColor);
        w->setPalette(pal);
    }
}

void FrmBundlex::SetListed(bool listed)
{
    Command5->setEnabled(listed);
    SSTab1->setTabEnabled(1, listed);
}

void FrmBundlex::Command1_Click()
{
    if (building_)
        return;
    quill::ui::FileDialog dialog;
    dialog.title = QStringLiteral("Ajout de fichiers - Sélectionner les fichier(s)...");
    dialog.filter = QStringLiteral("Tous les fichiers (*.*)|*.*");
    dialog.multiSelect = true;
    const QStringList chosen = quill::ui::OpenFiles(this, dialog);
    if (chosen.isEmpty())
        return; // cancelled: nothing changes

    // The stub writes each file under its bare name: a name it would refuse, or one the trailer
    // cannot carry on a line of its own, is left out here rather than failing the build later.
    // Two files under one stored name would land on one file at extraction, the second replacing
    // the first: the second is left out and both are named.
    QStringList refused;
    QStringList clashes;
    QHash<QString, int> rowOf;
    for (int i = 0; i < Coll->count(); ++i)
        rowOf.insert(Coll->item(i)->text(), i);
    int left = 0;
    for (const QString& path : chosen) {
        const QString name = QFileInfo(path).fileName();
        if (List1->count() >= static_cast<int>(quill::SfxMaxFiles)) {
            ++left;
            continue;
        }
        if (!quill::SfxNameIsSafe(toNative(name))) {
            refused << shown(name.isEmpty() ? path : name);
            continue;
        }
        const auto same = rowOf.constFind(name);
        if (same != rowOf.constEnd()) {
            clashes << shown(path) + QStringLiteral(" (même nom que ") + shown(List1->item(*same)->text())
                    + QLatin1Char(')');
            continue;
        }
        rowOf.insert(name, List1->count());
        List1->addItem(path);
        Coll->addItem(name);
    }
    if (List1->count() > 0)
        SetListed(true);

    QString text;
    if (!refused.isEmpty())
        text += QStringLiteral("Ces fichiers n'ont pas été ajoutés, leur nom ne peut pas être enregistré dans un "
                               "fichier auto-extractible :\r\n")
            + refused.join(QStringLiteral("\r\n"));
    if (!clashes.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral("\r\n\r\n");
        text += QStringLiteral("Ces fichiers n'ont pas été ajoutés, un fichier de la liste porte déjà le même nom "
                               "(l'extraction écraserait l'un par l'autre) :\r\n")
            + clashes.join(QStringLiteral("\r\n"));
    }
    if (left > 0) {
        if (!text.isEmpty())
            text += QStringLiteral("\r\n\r\n");
        text += QStringLiteral("La liste est limitée à %1 fichiers : %2 fichier(s) n'ont pas été ajoutés.")
                    .arg(quill::SfxMaxFiles)
                    .arg(left);
    }
    if (!text.isEmpty())
        quill::ui::MsgBox(this, text, kCaption, quill::ui::Icon::Exclamation);
}

void FrmBundlex::Command2_Click()
{
    if (building_)
        return;
    for (int i = 0; i < List1->count(); ++i) {
        if (!List1->item(i)->isSelected())
            continue;
        delete List1->takeItem(i);
        delete Coll->takeItem(i);
        SetListed(List1->count() > 0);
        return;
    }
}

void FrmBundlex::Command3_Click()
{
    if (building_)
        return;
    Coll->clear();
    List1->clear();
    SetListed(false);
}

void FrmBundlex::Command4_Click()
{
    close();
}

void FrmBundlex::Command5_Click()
{
    SSTab1->setCurrentIndex(1);
}

void FrmBundlex::Command6_Click()
{
    quill::ui::FileDialog dialog;
    dialog.title = QStringLiteral("Choix du fichier .EXE");
    dialog.filter = QStringLiteral("Exécutables (*.EXE)|*.EXE");
    const QString name = quill::ui::SaveFile(this, dialog);
    if (!name.isEmpty()) {
        Text3->setText(name);
    } else {
        Text3->setText(QString());
        Command7->setEnabled(false);
    }
}

void FrmBundlex::Text3_Change()
{
    Command7->setEnabled(Text3->text().right(4).toUpper() == QLatin1String(".EXE"));
}

void FrmBundlex::Command8_Click()
{
    close();
}

void FrmBundlex::Command9_Click()
{
    SSTab1->setCurrentIndex(0);
}

void FrmBundlex::SetBuilding(bool building)
{
    building_ = building;
    if (building)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
    SSTab1->setCurrentIndex(1);
    SSTab1->setTabEnabled(0, !building);
    for (QWidget* w : { static_cast<QWidget*>(Text3), static_cast<QWidget*>(Command6), static_cast<QWidget*>(Command7),
             static_cast<QWidget*>(Command8), static_cast<QWidget*>(Command9) })
        w->setEnabled(!building);
}

void FrmBundlex::Command7_Click()
{
    if (building_ || List1->count() == 0)
        return;
    SetBuilding(true);
    auto fail = [this](const quill::Error& e) {
        PG->hide();
        quill::ui::MsgBox(this,
            QStringLiteral("Erreur lors de la création du fichier auto-extractible !\r\n") + QString::number(e.number())
                + QStringLiteral(": ") + QString::fromStdString(e.description()),
            kCaption, quill::ui::Icon::Critical);
    };
    try {
        Build();
    } catch (const quill::Error& e) {
        fail(e);
    } catch (const std::bad_alloc&) {
        fail(quill::Error(quill::err::OutOfMemory, "Bundlex", "Mémoire insuffisante"));
    } catch (const std::exception& e) {
        fail(quill::Error(quill::err::InvalidCall, "Bundlex", e.what()));
    }
    SetBuilding(false);
}

void FrmBundlex::Build()
{
    std::vector<quill::SfxSourceFile> files;
    files.reserve(static_cast<size_t>(List1->count()));
    for (int i = 0; i < List1->count(); ++i)
        files.push_back({ toNative(List1->item(i)->text()), toNative(Coll->item(i)->text()) });
    QString stubFolder = state_.StubFolder;
    if (!stubFolder.isEmpty() && !stubFolder.endsWith(QLatin1Char('/')))
        stubFolder += QLatin1Char('/');
    const QString output = Text3->text();

    quill::SfxBuildObserver observer = SfxFormObserver(Status, PG);
    observer.texts.compressing = "Compression... ";
    observer.texts.compressed = " est compressé avec succès.";
    observer.texts.adding = "Ajout ";
    observer.texts.built = " a été crée avec succès.";

    const quill::SfxBuildResult result
        = quill::SfxBuild(files, toNative(stubFolder + kStubFile), toNative(output), observer);

    // Nothing to compare with when every file is empty: the status line says the program is built.
    if (result.totalSize == 0)
        return;
    quill::ui::MsgBox(this, BundlexResultText(output, result.totalSize, result.outputLength),
        QStringLiteral("Résultats de la compression"), quill::ui::Icon::Information);
}
