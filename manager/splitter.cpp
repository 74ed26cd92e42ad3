#include "manager/splitter.h"

#include "common/error.h"
#include "manager/decouper.h"
#include "manager/module1.h"
#include "manager/pieceset.h"
#include "manager/quitgate.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using quill::ui::Answer;
using quill::ui::Buttons;
using quill::ui::Icon;
using quill::ui::MsgBox;
namespace pieces = quill::pieces;

namespace
{

const QString Cr = QStringLiteral("\r");

// why: the system's reason when one is known ("No space left on device"), shown below the text.
void SplitFailed(QWidget* parent, const std::string& why = {})
{
    MsgBox(parent,
        QStringLiteral("Erreur lors de la découpe du fichier !")
            + (why.empty() ? QString() : QStringLiteral("\r\n") + QString::fromStdString(why)),
        QStringLiteral("Erreur"), Icon::Exclamation);
}

void JoinRefused(QWidget* parent, const QString& text)
{
    MsgBox(parent, text, QStringLiteral("Erreur"), Icon::Exclamation);
}

void RefreshWindow()
{
    if (Decouper* w = Decouper::instance())
        w->RefreshFileList();
}

// Yields once per piece; false once the program is asked to end.
bool YieldPiece(int)
{
    QCoreApplication::processEvents();
    return !quitgate::EndRequested();
}

class SourceFile
{
public:
    explicit SourceFile(const QString& path)
        // O_NONBLOCK: a pipe or device in the list must not hang the window; only files go on.
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~SourceFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Earlier pieces numbered 001 to 099 of base: base + ".0" and two digits.
bool IsEarlierPiece(const QString& name, const QString& base)
{
    if (name.size() != base.size() + 4 || !name.startsWith(base))
        return false;
    const QStringView tail = QStringView(name).mid(base.size());
    const auto digit = [&](int i) { return tail[i] >= QLatin1Char('0') && tail[i] <= QLatin1Char('9'); };
    return tail[0] == QLatin1Char('.') && tail[1] == QLatin1Char('0') && digit(2) && digit(3);
}

// Removes the earlier pieces of base in folder; false when one of them stays.
bool DeleteEarlierPieces(const QString& folder, const QString& base)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!IsEarlierPiece(name, base))
            continue;
        // unlink: a link goes, never what it points to.
        if (::unlink(QFile::encodeName(dir.filePath(name)).constData()) != 0 && errno != ENOENT)
            return false;
    }
    return true;
}

} // namespace

QString PathPart(const QString& path, bool flag)
{
    // Only "/" separates: on this system a backslash is an ordinary character of a file name.
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (flag)
        return cut < 0 ? path : path.mid(cut + 1);
    return cut < 0 ? QString() : path.left(cut + 1);
}

QString SizeLabelText(qint64 bytes)
{
    // Hundredths of a kilobyte, cut, never rounded up.
    const qint64 hundredths = bytes < 0 ? 0 : static_cast<qint64>((static_cast<__int128>(bytes) * 100) / 1024);
    const qint64 whole = hundredths / 100;
    const int frac = static_cast<int>(hundredths % 100);
    QString text = whole == 0 && frac != 0 ? QString() : QString::number(whole);
    if (frac != 0) {
        QString digits = QStringLiteral("%1").arg(frac, 2, 10, QLatin1Char('0'));
        if (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return QLatin1Char(' ') + text + QStringLiteral(" K.Octets");
}

void DecoupeFichier(const QString& path, qint32 K, QWidget* parent)
{
    const QString name = PathPart(path, true);
    // A bare name lies in the process's current folder.
    const QString folder = PathPart(path, false).isEmpty() ? QStringLiteral("./") : PathPart(path, false);

    const SourceFile source(path);
    struct stat st;
    if (source.fd() < 0 || ::fstat(source.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SplitFailed(parent);
        return;
    }
    const qint64 length = st.st_size;
    if (length == 0)
        return;
    if (name.size() < 4) {
        SplitFailed(parent);
        return;
    }
    const QString base = name.left(name.size() - 4);

    // Everything that can refuse the split is checked before earlier pieces are deleted.
    if (K <= 0 || K > std::numeric_limits<qint32>::max() / 1024) {
        SplitFailed(parent);
        return;
    }
    const qint64 pieceSize = qint64(K) * 1024;
    const qint64 count = pieces::PieceCount(length, pieceSize);
    const auto ext = pieces::EncodeExtension(name.toUtf8().toStdString());
    if (count > pieces::MaxPieces || !ext) {
        SplitFailed(parent);
        return;
    }
    // The source must not be one of its own pieces: they would replace it.
    const QString tail = name.mid(base.size());
    const auto digit = [&](int i) { return tail[i] >= QLatin1Char('0') && tail[i] <= QLatin1Char('9'); };
    if (tail.size() == 4 && tail[0] == QLatin1Char('.') && digit(1) && digit(2) && digit(3)) {
        const int k = tail.mid(1).toInt();
        if (k >= 1 && k <= count) {
            SplitFailed(parent);
            return;
        }
    }

    if (FileExists(FixPath(folder) + base + QStringLiteral(".001"))) {
        const Answer a = MsgBox(parent,
            QStringLiteral("Supprimer les fichiers déjà découpés ?") + Cr + QStringLiteral("           Confirmez"),
            QStringLiteral("Fichier ") + base + QStringLiteral(".0XX existant"), Icon::Question, Buttons::OKCancel, 2);
        if (a != Answer::OK) {
            RefreshWindow();
            return;
        }
        // The source itself is never among the files deleted.
        if (IsEarlierPiece(name, base)) {
            SplitFailed(parent);
            return;
        }
        const bool deleted = DeleteEarlierPieces(folder, base);
        RefreshWindow();
        if (!deleted) {
            SplitFailed(parent);
            return;
        }
    }

    const pieces::SplitResult r = pieces::SplitFile(source.fd(), length, QFile::encodeName(folder).toStdString(),
        QFile::encodeName(base).toStdString(), *ext, pieceSize, YieldPiece);
    if (r.stopped) {
        quitgate::AtFileBoundary();
        return;
    }
    if (!r.ok) {
        SplitFailed(parent, r.why);
        return;
    }
    MsgBox(parent,
        QStringLiteral("Découpe du fichier terminé.") + Cr + QStringLiteral("Fichier découpé en ")
            + QString::fromStdString(pieces::CountText(r.count)) + QStringLiteral(" morceaux."),
        QStringLiteral("Information"), Icon::Information);
    RefreshWindow();
}

void RestitueFichiers(const QString& path, QWidget* parent)
{
    const QString name = PathPart(path, true);
    // A bare name lies in the process's current folder.
    const QString folder = PathPart(path, false).isEmpty() ? QStringLiteral("./") : PathPart(path, false);
    const QString base = name.left(std::max<qsizetype>(0, name.size() - 4));
    const QString first = base + QStringLiteral(".001");
    const std::string folderBytes = QFile::encodeName(folder).toStdString();
    const std::string baseBytes = QFile::encodeName(base).toStdString();

    const pieces::PieceSet set = pieces::InspectPieces(folderBytes, baseBytes);
    using Status = pieces::PieceSet::Status;
    const QString badPiece = QFile::decodeName(QByteArray::fromStdString(set.badPiece));
    if (set.header.count == 0) {
        // Nothing past piece 1 was read: it is missing, unreadable or its header is not one.
        if (set.status == Status::Missing)
            JoinRefused(parent, QStringLiteral("Le fichier %1 est introuvable : restitution impossible.").arg(first));
        else if (set.status == Status::BadHeader)
            JoinRefused(
                parent, QStringLiteral("L'en-tête du fichier %1 est invalide : restitution impossible.").arg(first));
        else
            JoinRefused(
                parent, QStringLiteral("Impossible de lire le fichier %1 : restitution impossible.").arg(first));
        return;
    }
    const auto target = pieces::JoinedName(baseBytes, set.header.ext);
    if (!target) {
        JoinRefused(
            parent, QStringLiteral("L'en-tête du fichier %1 est invalide : restitution impossible.").arg(first));
        return;
    }
    const QString targetPath = FixPath(folder) + QFile::decodeName(QByteArray::fromStdString(*target));
    const auto warnExists = [&] {
        MsgBox(parent, QStringLiteral("Le fichier destination existe dans le répertoire !"),
            QStringLiteral("Avertissement"), Icon::Exclamation);
    };
    struct stat st;
    if (FileExists(targetPath) || ::lstat(QFile::encodeName(targetPath).constData(), &st) == 0) {
        warnExists();
        return;
    }
    switch (set.status) {
    case Status::Ok:
        break;
    case Status::Missing:
        JoinRefused(parent, QStringLiteral("Le fichier %1 est introuvable : restitution impossible.").arg(badPiece));
        return;
    case Status::Damaged:
        JoinRefused(
            parent, QStringLiteral("Le fichier %1 est incomplet ou endommagé : restitution impossible.").arg(badPiece));
        return;
    default:
        JoinRefused(parent, QStringLiteral("Impossible de lire le fichier %1 : restitution impossible.").arg(badPiece));
        return;
    }

    const pieces::JoinResult r = pieces::JoinPieces(folderBytes, baseBytes, set, *target, YieldPiece);
    switch (r.status) {
    case pieces::JoinResult::Status::Ok:
        break;
    case pieces::JoinResult::Status::Stopped:
        quitgate::AtFileBoundary();
        return;
    case pieces::JoinResult::Status::TargetExists:
        warnExists();
        return;
    case pieces::JoinResult::Status::Failed:
        throw quill::Error(quill::err::PathFileAccess, "RestitueFichiers",
            QStringLiteral("Restitution impossible : %1").arg(QString::fromStdString(r.why)).toStdString());
    }
    MsgBox(
        parent, QStringLiteral("Restitution des fichiers terminée."), QStringLiteral("Information"), Icon::Information);
    RefreshWindow();
}
