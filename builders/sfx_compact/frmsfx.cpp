#include "builders/sfx_compact/frmsfx.h"

#include "builders/extractor/embedded.h"
#include "builders/sfx_compact/compactbuild.h"
#include "common/error.h"
#include "platform/ui/ui.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <new>

namespace
{

const QString kTitle = QStringLiteral("Quillpak");

int tw(int twips)
{
    return (twips + 7) / 15;
}

void place(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(tw(left), tw(top), tw(width), tw(height));
}

std::string toNative(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

QString GetLongFileName(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink() ? path : QString();
}

frmSFX::frmSFX(const QString& commandLine, const QString& extractorPath, QWidget* parent)
    : QDialog(parent)
    , commandLine_(commandLine)
    , extractorPath_(extractorPath)
{
    setObjectName(QStringLiteral("frmSFX"));
    setWindowTitle(QStringLiteral("Créateur de fichier SFX - (Exe) "));

    Label1 = new QLabel(QStringLiteral("Sélectionner le fichier à convertir en SFX.(EXE)"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    txtPath = new QLineEdit(this);
    txtPath->setObjectName(QStringLiteral("txtPath"));
    btnPath = new QPushButton(QStringLiteral("..."), this);
    btnPath->setObjectName(QStringLiteral("btnPath"));
    btnPath->setToolTip(QStringLiteral("Parcourir..."));
    Label2 = new QLabel(QStringLiteral("Création du fichier autoextractible en cours...."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->hide();
    btnCreate = new QPushButton(QStringLiteral("&Créer le fichier EXE"), this);
    btnCreate->setObjectName(QStringLiteral("btnCreate"));
    btnCreate->setEnabled(false);
    btnExit = new QPushButton(QStringLiteral("&Fermer"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    for (QPushButton* b : { btnPath, btnCreate, btnExit })
        b->setAutoDefault(false);

    place(Label1, 120, 120, 4215, 255);
    place(txtPath, 120, 360, 4215, 315);
    place(btnPath, 4440, 360, 375, 315);
    place(Label2, 120, 720, 4695, 255);
    place(btnCreate, 120, 960, 2175, 375);
    place(btnExit, 2880, 960, 1935, 375);
    setFixedSize(tw(4935), tw(1455));

    connect(txtPath, &QLineEdit::textChanged, this, &frmSFX::txtPath_Change);
    connect(btnPath, &QPushButton::clicked, this, &frmSFX::btnPath_Click);
    connect(btnCreate, &QPushButton::clicked, this, &frmSFX::btnCreate_Click);
    connect(btnExit, &QPushButton::clicked, this, &frmSFX::btnExit_Click);
    Form_Load();
}

frmSFX::~frmSFX() = default;

void frmSFX::Form_Load()
{
    if (!commandLine_.trimmed().isEmpty())
        txtPath->setText(GetLongFileName(commandLine_));
}

void frmSFX::txtPath_Change()
{
    btnCreate->setEnabled(!txtPath->text().isEmpty());
}

void frmSFX::btnPath_Click()
{
    quill::ui::FileDialog dialog;
    dialog.title = QStringLiteral("Ouvrir un fichier");
    dialog.filter = QStringLiteral("Tous les fichiers"); // no pattern: every file is listed
    dialog.mustExist = true;
    txtPath->setText(quill::ui::OpenFile(this, dialog));
}

void frmSFX::btnExit_Click()
{
    close();
}

void frmSFX::btnCreate_Click()
{
    const QString source = txtPath->text();
    if (source.trimmed().isEmpty())
        return;
    Label2->show();
    Label2->repaint();
    setCursor(Qt::WaitCursor);
    auto done = [this] {
        Label2->hide();
        unsetCursor();
    };
    auto fail = [&](const quill::Error& e) {
        done();
        quill::ui::MsgBox(this,
            QString::number(e.number()) + QStringLiteral(" : ") + QString::fromStdString(e.description()), kTitle,
            quill::ui::Icon::Critical);
    };

    quill::compact::CompactBuildResult result;
    try {
        result = quill::compact::CompactSfxBuild(
            toNative(source), toNative(extractorPath_), extractor::EmbeddedExtractor());
    } catch (const quill::Error& e) {
        fail(e);
        return;
    } catch (const std::bad_alloc&) {
        fail(quill::Error(quill::err::OutOfMemory, "frmSFX", "Mémoire insuffisante"));
        return;
    } catch (const std::exception& e) {
        fail(quill::Error(quill::err::InvalidCall, "frmSFX", e.what()));
        return;
    }
    done();
    if (result.status != quill::he4::CompressStatus::Ok) {
        quill::ui::MsgBox(this, QString::fromStdString(quill::he4::CompressMessage(result.status)), kTitle);
        return;
    }
    quill::ui::MsgBox(
        this, QStringLiteral("Fichier auto-extractible crée avec succès!"), kTitle, quill::ui::Icon::Information);
    txtPath->clear();
}
