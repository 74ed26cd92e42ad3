#include "manager/commandline.h"

#include "manager/module1.h"

QString CommandLineText(const QStringList& arguments)
{
    return arguments.mid(1).join(QLatin1Char(' '));
}

qint16 KindOfPath(const QString& path)
{
    const QString last = path.right(3).toUpper();
    if (last == QLatin1String("ZIP"))
        return ArchiveZip;
    if (last == QLatin1String("CAB"))
        return ArchiveCab;
    if (last == QLatin1String("RAR"))
        return ArchiveRar;
    if (last == QLatin1String("ACE"))
        return ArchiveAce;
    return ArchiveNone;
}

CommandLineArchive ParseCommandLine(const QString& commandLine, const QString& currentFolder)
{
    QString p = commandLine;
    if (p.size() >= 2 && p.startsWith(QLatin1Char('"')) && p.endsWith(QLatin1Char('"')))
        p = p.mid(1, p.size() - 2);
    CommandLineArchive a;
    a.path = p.startsWith(QLatin1Char('/')) ? p : FixPath(currentFolder) + p;
    a.name = a.path.mid(a.path.lastIndexOf(QLatin1Char('/')) + 1);
    a.kind = KindOfPath(a.path);
    return a;
}
