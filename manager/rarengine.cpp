/*
 * Reads a RAR archive through the unrar wrapper one header at a time and either lists each entry
 * into the archive window or extracts it, reporting progress in the RAR progress window.
 * ExtractionRAR opens the archive, reads the first header into a RunState and loops while the last
 * header read returned 0. ListPass and ExtractPass each handle the current entry and then read the
 * next header themselves, which is what moves the loop on. The totals that ListPass adds to
 * Module1 are the ones ExtractPass's percentages divide by. NiceDosDate and NiceFileSize format
 * the list's date and size columns.
 */
#include "manager/rarengine.h"

#include "manager/archivelist.h"
#include "manager/frmarchive.h"
#include "manager/frmprogressrar.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "platform/ui/ui.h"
#include "platform/unrar/unrar.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QToolButton>
#include <climits>
#include <cmath>
#include <vector>

using quill::ui::Icon;
using quill::ui::MsgBox;
namespace rar = quill::rar;

namespace
{

// Used both as the comment vector's length and as CmtBufSize, so the library is told the real size
// of the buffer it writes into.
constexpr int CommentBufferSize = 16384;

// Codes missing from the table show no message at all.
void ShowOpenError(int code)
{
    struct Row {
        int code;
        const char* text;
        Icon icon;
    };
    static const Row rows[] = {
        { 10, "Fin de l'archive non trouvée", Icon::Exclamation },
        { 11, "Pas assez de mémoire pour ouvrir l'archive", Icon::Exclamation },
        { 12, "Entête de l'archive corrompue ou endomagée", Icon::Critical },
        { 13, "L'archive est corrompue ou endomagée", Icon::Critical },
        { 14, "Le commentaire de l'archive est dans un format inconnu", Icon::Exclamation },
        { 15, "Erreur rencontée lors de l'ouverture de l'archive", Icon::Critical },
        { 16, "Erreur crée lors de la création de l'archive", Icon::Critical },
        { 17,
            "Erreur : Archive toujours en mémoire. Terminez le processus d'extraction pour libérer l'espace "
            "mémoire",
            Icon::Critical },
    };
    for (const Row& r : rows) {
        if (r.code == code) {
            MsgBox(nullptr, QString::fromUtf8(r.text), QStringLiteral("Erreur code %1").arg(code), r.icon);
            return;
        }
    }
}

// A progress bar takes whole numbers: large totals are scaled down together with the value.
void SetBar(QProgressBar* bar, double maximum, double value)
{
    // The !(x >= 0) form also rejects NaN; a value above the maximum leaves the bar untouched.
    if (!bar || !(maximum >= 0) || !(value >= 0) || value > maximum)
        return;
    double scale = 1;
    // Example: a maximum of 3e9 exceeds INT_MAX (2147483647), so scale becomes 1024 and the bar
    // gets 2929687 as its maximum, with the value divided the same way.
    while (maximum / scale > double(INT_MAX))
        scale *= 1024;
    bar->setMaximum(int(maximum / scale));
    bar->setValue(int(value / scale));
}

// Example: "a\b\c.txt" gives "a\b\", "c.txt" gives an empty string, and "\c.txt" gives "\", which
// is also turned into an empty string.
QString FolderOf(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('\\'));
    if (slash < 0)
        return {};
    const QString folder = name.left(slash + 1);
    return folder == QLatin1String("\\") ? QString() : folder;
}

QString BaseOf(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? name : name.mid(slash + 1);
}

// Carried from one pass to the next. lastRead holds the result of the latest RARReadHeader, and 0
// means header holds a readable entry.
struct RunState {
    rar::RarHandle handle = nullptr;
    rar::RarHeaderRecord header;
    int lastRead = 0;
    double bytesDone = 0;
};

void ListPass(frmArchive* window, RunState& s)
{
    const rar::RarHeaderRecord& h = s.header;
    const QString name = QString::fromUtf8(h.FileName.c_str());
    const bool encrypted = h.Flags & rar::RHDF_ENCRYPTED;
    const bool folder = (h.Flags & rar::RHDF_DIRECTORY) == rar::RHDF_DIRECTORY;
    if (encrypted)
        Module1.RarHasEncrypted = true;
    // An encrypted folder would ask for a fifth picture; the encrypted one says more.
    const int picture = encrypted ? 4 : folder ? 2 : 1;
    if (window) {
        ArchiveList* list = window->ListView();
        list->addRow(
            { BaseOf(name), NiceFileSize(QString::number(h.PackSize)), NiceFileSize(QString::number(h.UnpSize)),
                NiceDosDate(QString::number(h.FileTime)), QString::number(h.FileCRC, 16).toUpper(), FolderOf(name) },
            0, window->ImageList(picture));
    }
    // An entry continued from an earlier volume is counted only once. The min keeps RarTotalSize
    // from passing LLONG_MAX.
    if (!(h.Flags & rar::RHDF_SPLITBEFORE)) {
        Module1.RarTotalSize += qint64(std::min<quint64>(h.UnpSize, quint64(LLONG_MAX - Module1.RarTotalSize)));
        if (Module1.RarFileCount < INT_MAX)
            ++Module1.RarFileCount;
    }
    // The entry is skipped so that the following RARReadHeader reaches the next entry.
    rar::RARProcessFile(s.handle, rar::RAR_SKIP, {}, {});
    s.lastRead = rar::RARReadHeader(s.handle, s.header);
    if (window)
        window->ListView()->setView(ArchiveList::Report);
}

// False when the run must end (a failed extraction call, reported here).
bool ExtractPass(RunState& s, const std::string& dest)
{
    const rar::RarHeaderRecord& h = s.header;
    // On failure a second call is made. If it succeeds the function returns without reading a new
    // header, so the loop's next pass sees the same header again. The message below is chosen from
    // the second call's result.
    int r = rar::RARProcessFile(s.handle, rar::RAR_EXTRACT, dest, {});
    if (r != 0) {
        r = rar::RARProcessFile(s.handle, rar::RAR_EXTRACT, dest, {});
        if (r == 0)
            return true; // the next pass tries this entry again
        rar::RARProcessFile(s.handle, rar::RAR_EXTRACT, dest, {});
        const QString name = QString::fromUtf8(h.FileName.c_str());
        if (r == rar::MissingPassword || r == rar::BadPassword) {
            // Saying "end of archive" here would hide the reason: nothing here decrypts RAR.
            MsgBox(nullptr,
                QStringLiteral("Le fichier « %1 » est crypté : le décryptage des archives RAR n'est pas disponible. "
                               "Il n'a pas été extrait.")
                    .arg(name),
                QStringLiteral("Fichier crypté"), Icon::Exclamation);
        } else if (r == rar::ECreate) {
            MsgBox(nullptr,
                QStringLiteral(
                    "Le fichier « %1 » n'a pas pu être créé dans le dossier d'extraction (nom ou lien refusé).")
                    .arg(name),
                QStringLiteral("Erreur"), Icon::Exclamation);
        } else {
            MsgBox(
                nullptr, QStringLiteral("Fin de l'archive non détectée"), QStringLiteral("Erreur"), Icon::Exclamation);
        }
        return false;
    }
    // Uses the same split-volume rule as ListPass, so bytesDone and RarFilesDone count what
    // RarTotalSize and RarFileCount counted.
    if (!(h.Flags & rar::RHDF_SPLITBEFORE)) {
        s.bytesDone += double(h.UnpSize);
        if (Module1.RarFilesDone < INT_MAX)
            ++Module1.RarFilesDone;
    }
    if (frmProgressRAR* p = frmProgressRAR::instance()) {
        p->lblProcessingFile()->setText(QString::fromUtf8(h.FileName.c_str()));
        // Example: 250 of 1000 bytes done gives "25 %". With a total of 0 (no listing ran first,
        // or every entry is empty), the window shows 100 %.
        if (Module1.RarTotalSize != 0) {
            const double pct = std::nearbyint(s.bytesDone / double(Module1.RarTotalSize) * 100);
            p->lblProgress()->setText(QString::number(qint64(pct)) + QStringLiteral(" %"));
            p->lblFileNumber()->setText(QStringLiteral("%1 / %2").arg(Module1.RarFilesDone).arg(Module1.RarFileCount));
            SetBar(p->ProgressBar1(), double(Module1.RarTotalSize), s.bytesDone);
            SetBar(p->ProgressBar2(), double(Module1.RarFileCount), double(Module1.RarFilesDone));
        } else {
            if (p->ProgressBar1()->maximum() >= 100)
                p->ProgressBar1()->setValue(100);
            p->lblProgress()->setText(QStringLiteral("100 %"));
        }
    }
    // A nonzero result ends the loop in ExtractionRAR.
    s.lastRead = rar::RARReadHeader(s.handle, s.header);
    return true;
}

} // namespace

// Returns Refused, OpenFailed, Completed, Stopped or ExtractFailed. In list mode the window's rows
// are added while the loop runs; in extract mode the files are written under the fixed-up
// destination.
RarRunEnd ExtractionRAR(const QString& mode, const QString& archive, const QString& destFolder, const QString& password)
{
    const QString dest = FixPath(destFolder);
    const bool extract = mode == QLatin1String("Extract");
    const bool list = mode == QLatin1String("ObtainList");
    // Only the last four characters are tested, case-insensitively, so "X.RAR" passes; the library
    // is not called when this test fails.
    if (archive.right(4).toLower() != QLatin1String(".rar")) {
        MsgBox(nullptr,
            QStringLiteral("Ce n'est pas une archive RAR valide! Extension incorrecte.\r\n\r\nBut I am smart and knew "
                           "you would try!"),
            QStringLiteral("Archive RAR incorrecte"), Icon::Exclamation);
        return RarRunEnd::Refused;
    }
    frmArchive* window = frmArchive::instance();

    std::vector<char> comment(CommentBufferSize, ' ');
    rar::RarOpenRecord open;
    open.ArcName = QFile::encodeName(archive).toStdString();
    open.OpenMode = rar::RAR_OM_EXTRACT;
    open.CmtBuf = comment.data();
    open.CmtBufSize = CommentBufferSize;
    RunState s;
    s.handle = rar::RAROpenArchive(open);
    Module1.RarCorrupt = false;
    // RarCorrupt is cleared first, then set only for open codes 12 and 13, so each open leaves it
    // matching that archive. The handle is closed on this path too.
    if (open.OpenResult != 0) {
        if (open.OpenResult == 12 || open.OpenResult == 13)
            Module1.RarCorrupt = true;
        ShowOpenError(open.OpenResult);
        rar::RARCloseArchive(s.handle);
        return RarRunEnd::OpenFailed;
    }
    // The password has to be set before the first header is read, so it also applies to encrypted
    // headers.
    if (!password.isEmpty())
        rar::RARSetPassword(s.handle, password.toStdString());
    s.lastRead = rar::RARReadHeader(s.handle, s.header);
    const std::string destBytes = QFile::encodeName(dest).toStdString();

    RarRunEnd end = RarRunEnd::Completed;
    // Each pass first yields to the event loop. The STOP button and a window close can only take
    // effect there, and the stop check comes before the entry is touched.
    while (s.lastRead == 0) {
        QCoreApplication::processEvents();
        // Between two entries nothing is half written: a pending end of the program may happen.
        quitgate::AtFileBoundary();
        if (Module1.RarStop) {
            if (frmProgressRAR* p = frmProgressRAR::instance())
                p->lblProcessingFile()->setText(QStringLiteral("Arrêt du processus. Attendez S.V.P."));
            end = RarRunEnd::Stopped;
            break;
        }
        // An extraction failure returns straight away, so the comment and password-box steps below
        // are skipped.
        if (extract && !ExtractPass(s, destBytes)) {
            rar::RARCloseArchive(s.handle);
            return RarRunEnd::ExtractFailed;
        }
        if (list)
            ListPass(window, s);
        // Without this break, a mode that is neither listing nor extracting would never read a new
        // header.
        if (!extract && !list)
            break; // an unknown mode would read the same header for ever
        if (window)
            window->setPanelText(1, QStringLiteral(" %1 Fichiers ").arg(window->ListView()->rowCount()));
    }

    // The comment is kept only in list mode and only when CmtState is 1; otherwise RarComment is
    // emptied.
    if (list) {
        Module1.RarComment = open.CmtState == 1 ? QString::fromUtf8(comment.data()) : QString();
    }
    // A loop that ended on encrypted headers shows one of two messages, depending on whether a
    // password was given.
    if (s.lastRead == rar::HeadersEncrypted) {
        if (password.isEmpty()) {
            MsgBox(nullptr,
                QStringLiteral("Fichier crypté. pour voir le fichier, Tapez le mot de passe dans la zone de "
                               "texte\r\n\r\net cliquez sur le bouton 'Recharger l'archive' au bas de la fenêtre "),
                QString(), Icon::Information);
        } else {
            // A password was given, yet nothing here can decrypt the headers: say so, rather
            // than ask for the password once more.
            MsgBox(nullptr,
                QStringLiteral("Les entêtes de cette archive sont cryptés : le décryptage des archives RAR n'est pas "
                               "disponible. La liste des fichiers ne peut pas être lue."),
                QStringLiteral("Archive RAR cryptée"), Icon::Information);
        }
        Module1.RarHasEncrypted = true;
    }
    rar::RARCloseArchive(s.handle);
    // Shown when any listed entry or the headers were encrypted. RarHasEncrypted is never cleared
    // here, so it can also come from an earlier run.
    if (Module1.RarHasEncrypted && window) {
        window->txtPassword()->setVisible(true);
        window->lblpassword()->setVisible(true);
        window->btnReload()->setEnabled(true);
    }
    return end;
}

// Decodes the 32-bit DOS layout: year from 1980 in bits 25–31, month in 21–24, day in 16–20, hour
// in 11–15 and minute in 5–10. Seconds are dropped. Example: 673323136 gives "02/01/2000 03:04".
QString NiceDosDate(const QString& value)
{
    // The decimal text is read as 64 bits and cut to its low 32 bits; text that is not a number
    // reads as 0.
    const quint32 v = quint32(value.toLongLong());
    const int year = 1980 + int(v >> 25);
    const int month = int((v >> 21) & 15);
    const int day = int((v >> 16) & 31);
    const int hour = int((v >> 11) & 31);
    const int minute = int((v >> 5) & 63);
    const QDate date(year, month, day);
    if (date.isValid() && hour <= 23 && minute <= 59)
        return QStringLiteral("%1/%2/%3 %4:%5")
            .arg(day, 2, 10, QLatin1Char('0'))
            .arg(month, 2, 10, QLatin1Char('0'))
            .arg(year, 4, 10, QLatin1Char('0'))
            .arg(hour, 2, 10, QLatin1Char('0'))
            .arg(minute, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1/%2/%3  %4:%5").arg(day).arg(month).arg(year).arg(hour).arg(minute);
}

// Example: "1536" is 1.5 units of 1024, which becomes "1.50", then "1.5", then "1,5 Koct." under a
// comma locale. Below 1024 the text is returned as given, so non-numeric text, which reads as 0,
// comes back unchanged with " Octets".
QString NiceFileSize(const QString& value)
{
    const double x = value.toDouble();
    double unit = 0;
    const char* word = nullptr;
    if (x < 1024)
        return value + QStringLiteral(" Octets");
    if (x < 1048576.0) {
        unit = 1024.0;
        word = " Koct.";
    } else if (x < 1073741824.0) {
        unit = 1048576.0;
        word = " Moct.";
    } else {
        unit = 1073741824.0;
        word = " Goct.";
    }
    // Half to even, to two decimals; then the shortest form with the locale's decimal separator.
    const double rounded = std::nearbyint(x / unit * 100) / 100;
    QString text = QString::number(rounded, 'f', 2);
    // Example: "2.00" loses its zeros to become "2.", and the dot is removed below to give "2".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text + QLatin1String(word);
}
