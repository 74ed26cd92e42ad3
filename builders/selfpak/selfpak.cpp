#include "builders/selfpak/selfpak.h"

#include "builders/selfpak/sfxbuild.h"
#include "common/error.h"
#include "platform/ui/ui.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <climits>
#include <memory>
#include <new>

namespace
{

const QString kQuit = QStringLiteral("&Quitter");

std::string toNative(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The progress bar's range is an int: a larger payload moves it in proportion.
uint64_t progressScale(uint64_t maximum)
{
    return maximum <= static_cast<uint64_t>(INT_MAX) ? 1 : maximum / 1000 + 1;
}

} // namespace

QString SelfpakStubFile(qint16 archiveType)
{
    switch (archiveType) {
    case 1:
        return QStringLiteral("UnpakkerZIP.Dat");
    case 2:
    case 3:
    case 4:
        return QStringLiteral("Unpakker.Dat");
    default:
        return QString();
    }
}

QString SfxRatioText(uint64_t totalSize, uint64_t outputLength, const QLocale& locale)
{
    // Single precision, as the figure has always been computed.
    const float ratio = static_cast<float>(
        (static_cast<double>(totalSize) - static_cast<double>(outputLength)) / static_cast<double>(totalSize));
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(static_cast<double>(ratio) * 100.0, 'f', 2) + QLatin1Char('%');
}

quill::SfxBuildObserver SfxFormObserver(QLabel* status, QProgressBar* progress)
{
    auto scale = std::make_shared<uint64_t>(1);
    quill::SfxBuildObserver observer;
    observer.status = [status](const std::string& text) { status->setText(QString::fromUtf8(text)); };
    observer.yield = [] { QCoreApplication::processEvents(); };
    observer.progressShow = [progress, scale](uint64_t maximum) {
        *scale = progressScale(maximum);
        progress->setValue(0);
        progress->setMaximum(static_cast<int>(maximum / *scale));
        progress->show();
    };
    observer.progress = [progress, scale](uint64_t value) { progress->setValue(static_cast<int>(value / *scale)); };
    observer.progressHide = [progress] { progress->hide(); };
    return observer;
}

QString SelfpakResultText(const QString& output, uint64_t totalSize, uint64_t outputLength, const QLocale& locale)
{
    const QString crlf = QStringLiteral("\r\n");
    const QString percent = SfxRatioText(totalSize, outputLength, locale);
    return QStringLiteral("Le fichier (") + output + QStringLiteral(") a été crée avec succès !") + crlf + crlf
        + QStringLiteral("Taille du fichier zip : ") + QString::number(totalSize) + QStringLiteral(" Octets ") + crlf
        + crlf + QStringLiteral("Taille du fichier Auto-extractible : ") + QString::number(outputLength)
        + QStringLiteral(" Octets ") + crlf + crlf + QStringLiteral("Ratio de compression : ") + percent
        + QLatin1Char('.');
}

Selfpak::Selfpak(const SelfpakState& state, QWidget* parent)
    : quill::ui::QuillDialog(parent)
    , state_(state)
{
    setObjectName(QStringLiteral("Selfpak"));
    setWindowTitle(QStringLiteral("Créer un fichier Auto-Extractible .EXE"));

    Frame1 = new QGroupBox(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(8, 4, 444, 116);
    Label1 = new QLabel(QStringLiteral("Nom du fichier :"), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(12, 22, 104, 22);
    Text3 = new QLineEdit(Frame1);
    Text3->setObjectName(QStringLiteral("Text3"));
    Text3->setGeometry(118, 20, 222, 26);
    Command3 = new QPushButton(QStringLiteral("Parcourir"), Frame1);
    Command3->setObjectName(QStringLiteral("Command3"));
    Command3->setToolTip(QStringLiteral("Choix du fichier .EXE"));
    Command3->setGeometry(348, 20, 84, 26);
    Status = new QLabel(QStringLiteral("Etat"), Frame1);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setTextFormat(Qt::PlainText);
    Status->setGeometry(12, 56, 420, 20);
    PG = new QProgressBar(Frame1);
    PG->setObjectName(QStringLiteral("PG"));
    PG->setTextVisible(false);
    PG->setGeometry(12, 84, 420, 18);
    PG->hide();
    List1 = new QListWidget(Frame1);
    List1->setObjectName(QStringLiteral("List1"));
    List1->hide();
    Coll = new QListWidget(Frame1);
    Coll->setObjectName(QStringLiteral("Coll"));
    Coll->hide();

    Command2 = new QPushButton(QStringLiteral("Appliquer..."), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setToolTip(QStringLiteral("Création du fichier .EXE"));
    Command2->setGeometry(244, 128, 100, 28);
    Command2->setAutoDefault(false);
    Command1 = new QPushButton(QStringLiteral("&Annuler"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setToolTip(QStringLiteral("Annuler la création du fichier .EXE"));
    Command1->setGeometry(352, 128, 100, 28);
    Command1->setAutoDefault(false);
    Command3->setAutoDefault(false);
    setFixedSize(460, 164);

    connect(Command3, &QPushButton::clicked, this, &Selfpak::Command3_Click);
    connect(Text3, &QLineEdit::textChanged, this, &Selfpak::Text3_Change);
    connect(Command2, &QPushButton::clicked, this, &Selfpak::Command2_Click);
    connect(Command1, &QPushButton::clicked, this, &Selfpak::Command1_Click);
}

Selfpak::~Selfpak() = default;

void Selfpak::Form_Activate()
{
    auto list = [&](const QString& path, const QString& name) {
        Text3->setText(path.left(path.size() - 3) + QStringLiteral("exe"));
        List1->addItem(path);
        Coll->addItem(name);
        Command1->setEnabled(true);
    };
    if (state_.ArchiveType == 1)
        list(state_.ZipArchivePath, state_.ZipArchiveName);
    else if (state_.ArchiveType == 2)
        list(state_.CabArchivePath, state_.CabArchiveName);
}

void Selfpak::Text3_Change()
{
    Command2->setEnabled(Text3->text().right(4).toUpper() == QLatin1String(".EXE"));
}

void Selfpak::Command3_Click()
{
    quill::ui::FileDialog dialog;
    dialog.title = QStringLiteral("Choix du fichier .EXE");
    dialog.filter = QStringLiteral("Exécutables (*.EXE)|*.EXE");
    const QString name = quill::ui::SaveFile(this, dialog);
    if (!name.isEmpty()) {
        Command2->setEnabled(true);
        Text3->setText(name);
    } else {
        Text3->setText(QString());
        Command2->setEnabled(false);
    }
}

void Selfpak::Command1_Click()
{
    if (building_)
        return;
    unsetCursor();
    close();
}

void Selfpak::Command2_Click()
{
    if (Command2->text() == kQuit) {
        close();
        return;
    }
    if (building_)
        return; // a second click during the build's yields
    building_ = true;
    setCursor(Qt::WaitCursor);
    auto fail = [this](const quill::Error& e) {
        PG->hide();
        unsetCursor();
        building_ = false;
        quill::ui::MsgBox(this,
            QStringLiteral("Erreur lors de la création du fichier Auto-Extractible !\r\n") + QString::number(e.number())
                + QStringLiteral(": ") + QString::fromStdString(e.description()),
            QStringLiteral("Quillz Selfpak"), quill::ui::Icon::Critical);
    };
    try {
        Build();
    } catch (const quill::Error& e) {
        fail(e);
    } catch (const std::bad_alloc&) {
        fail(quill::Error(quill::err::OutOfMemory, "Selfpak", "Mémoire insuffisante"));
    } catch (const std::exception& e) {
        fail(quill::Error(quill::err::InvalidCall, "Selfpak", e.what()));
    }
    building_ = false;
}

void Selfpak::Build()
{
    const QString stubFile = SelfpakStubFile(state_.ArchiveType);
    if (stubFile.isEmpty() || List1->count() == 0)
        throw quill::Error(quill::err::InvalidCall, "Selfpak", "Aucune archive ZIP ou CAB n'est ouverte.");

    std::vector<quill::SfxSourceFile> files;
    for (int i = 0; i < List1->count(); ++i)
        files.push_back({ toNative(List1->item(i)->text()), toNative(Coll->item(i)->text()) });
    QString stubFolder = state_.StubFolder;
    if (!stubFolder.isEmpty() && !stubFolder.endsWith(QLatin1Char('/')))
        stubFolder += QLatin1Char('/');
    const QString output = Text3->text();

    const quill::SfxBuildObserver observer = SfxFormObserver(Status, PG);

    const quill::SfxBuildResult result
        = quill::SfxBuild(files, toNative(stubFolder + stubFile), toNative(output), observer);

    Command2->setText(kQuit);
    Command2->setToolTip(QStringLiteral("Fermer"));
    unsetCursor();
    // Nothing to compare with when every file is empty: the build is done, without a result box.
    if (result.totalSize == 0)
        return;
    quill::ui::MsgBox(this, SelfpakResultText(output, result.totalSize, result.outputLength),
        QStringLiteral("Quillz Selfpak"), quill::ui::Icon::Information);
    Command1->setEnabled(false);
}
