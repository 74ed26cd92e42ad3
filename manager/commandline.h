#pragma once
// The program's command line: the path of one archive to open.

#include <QString>
#include <QStringList>
#include <QtGlobal>

struct CommandLineArchive {
    QString path; // full path
    QString name; // the part after the last "/"
    qint16 kind = 0; // an ArchiveKind; 0 when the name is not of a known kind
};

// The whole text after the program name: the arguments joined by blanks, as one path that may
// hold blanks.
QString CommandLineText(const QStringList& arguments);

// The archive named by the command line. One pair of enclosing double quotes is dropped; a
// relative path is taken in currentFolder; the kind comes from the last three characters,
// whatever their case. Call only with a non-empty command line.
CommandLineArchive ParseCommandLine(const QString& commandLine, const QString& currentFolder);

// The kind of a path from its last three characters (ZIP, CAB, RAR, ACE, any case), else 0.
qint16 KindOfPath(const QString& path);
