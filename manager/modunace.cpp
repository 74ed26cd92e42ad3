#include "manager/modunace.h"

#include "archive/ace.h"
#include "archive/reporttext.h"
#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/module1.h"
#include "manager/reportbox.h"
#include "platform/ui/ui.h"

#include <QFile>

namespace archive = quill::archive;

namespace modUnACE
{

namespace
{

void showOpenError()
{
    quill::ui::MsgBox(nullptr, QString::fromUtf8(archive::AceOpenErrorText),
        QStringLiteral("Erreur - Pas de fichers dans l'archive"), quill::ui::Icon::None);
}

ArchiveList::Row rowFor(const archive::Row& r, const QIcon& icon)
{
    Module1.AceDosDate = HiWord(qint32(r.dosDateTime));
    Module1.AceDosTime = LoWord(qint32(r.dosDateTime));
    // Shown as stored: folders separated by "\".
    return { { archive::ShownName(archive::Kind::Ace, r.name), AceSizeText(r.size), AceSizeText(r.packed),
                 AceRatioText(r.packed, r.size), QString(),
                 Quillbox::FormatEntryDate(ConvertDosDateTime(Module1.AceDosDate, Module1.AceDosTime)),
                 AttribString(qint32(r.attributes)), QString() },
        0, icon };
}

} // namespace

QString AceSizeText(quint64 size)
{
    return QString::number(size);
}

QString AceRatioText(quint64 packSize, quint64 unpSize)
{
    if (unpSize == 0)
        return QString();
    const auto share = quint64((unsigned __int128)packSize * 100u / unpSize);
    return QLatin1Char(' ') + QString::number(share) + QLatin1Char('%');
}

void ListerACE(
    ArchiveList& list, const QIcon& icon, const QString& path, const QString& folder, const QString& password)
{
    Q_UNUSED(folder);
    Q_UNUSED(password); // ACE headers are never encrypted: listing needs none
    archive::AceOpen ace(QFile::encodeName(path).toStdString());
    archive::Observer quiet;
    const archive::Listing listing = ace.list(quiet);
    if (ace.openResult() != 0) {
        showOpenError();
        return;
    }
    QList<ArchiveList::Row> rows;
    rows.reserve(qsizetype(listing.rows.size()));
    for (const archive::Row& r : listing.rows)
        rows.append(rowFor(r, icon));
    list.addRows(rows);
    if (!listing.error.empty())
        quill::ui::MsgBox(nullptr, QString::fromUtf8(listing.error.c_str()), QStringLiteral("Archive ACE endommagée"),
            quill::ui::Icon::Exclamation);
}

archive::Report ExtractACE(const QString& path, const QString& destination, const QString& password)
{
    archive::AceOpen ace(QFile::encodeName(path).toStdString());
    archive::ExtractOptions options;
    options.destination = QFile::encodeName(destination).toStdString();
    // The extract dialog offers no choice for ACE archives: files already there are kept.
    options.overwrite = false;
    options.usePaths = true;
    options.password = password.toStdString();
    WindowObserver observer(nullptr, archive::Kind::Ace); // asks for the password of protected entries, once
    return ace.extract({}, options, observer);
}

qint32 ExtraireACE(const QString& path, const QString& destination, const QString& password)
{
    const archive::Report report = ExtractACE(path, destination, password);
    if (OpenFailed(report)) {
        showOpenError();
        return 0;
    }
    const size_t done = report.done();
    return done > size_t(INT32_MAX) ? INT32_MAX : qint32(done);
}

bool OpenFailed(const archive::Report& report)
{
    return report.results.empty() && report.error == archive::AceOpenErrorText;
}

} // namespace modUnACE
