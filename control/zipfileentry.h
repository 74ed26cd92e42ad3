#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// One entry of the archive as the control hands it out. The ten public fields keep the widths
// hosts know; the fields after them keep what those widths would lose.
class ZipFileEntry
{
public:
    qint16 Version = 0;
    qint16 Flag = 0;
    qint16 CompressionMethod = 0;
    QString FileDateTime;
    qint32 CRC32 = 0;
    qint32 CompressedSize = 0;
    qint32 UncompressedSize = 0;
    qint16 FileNameLength = 0;
    qint16 ExtraFieldLength = 0;
    QString Filename;

    // Beside the ten fields: the stored name's bytes, full sizes, the date as a value and where
    // the local header starts. Kept for blank (folder) records too.
    QByteArray RawName;
    quint64 CompressedSize64 = 0;
    quint64 UncompressedSize64 = 0;
    quint32 Crc = 0;
    quint64 LocalHeaderOffset = 0;
    quint16 DosDate = 0;
    quint16 DosTime = 0;

    bool IsBlank() const { return Filename.isEmpty(); }
    // The entry's date as a value (1 January 1601 for words that name no real date).
    QDateTime EntryDateTime() const;
};
