#pragma once
// Writes small stored cabinets byte by byte, so tests can make what no builder makes: hostile
// names, empty cabinets, more files than a view's 16-bit positions can reach.

#include <QByteArray>
#include <QList>
#include <QtEndian>

struct CabBytesFile {
    QByteArray name; // raw bytes, "\" between parts
    QByteArray data;
    quint16 attribs = 0x20;
    qint64 declaredSize = -1; // the size the entry claims; -1: the data's own size
};

// The set a cabinet claims to belong to: names of the previous and next volumes.
struct CabBytesSet {
    QByteArray prevName, nextName; // empty: no such volume
    quint16 setId = 0x1234;
    quint16 index = 0;
};

inline void putLe16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

inline void putLe32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// One stored folder holding every file, data blocks of 32 KiB without checksums.
inline QByteArray makeStoredCabinet(const QList<CabBytesFile>& files, const CabBytesSet& set = {})
{
    QByteArray stream;
    for (const auto& f : files)
        stream += f.data;
    QList<QByteArray> blocks;
    for (qsizetype at = 0; at < stream.size(); at += 32768)
        blocks.append(stream.mid(at, 32768));

    QByteArray links; // after the fixed header: previous, then next (cabinet name, disk name)
    quint16 flags = 0;
    if (!set.prevName.isEmpty()) {
        flags |= 1;
        links += set.prevName + '\0' + "disk" + '\0';
    }
    if (!set.nextName.isEmpty()) {
        flags |= 2;
        links += set.nextName + '\0' + "disk" + '\0';
    }
    const quint32 headerSize = 36 + static_cast<quint32>(links.size());
    const quint32 folderSize = 8;
    QByteArray fileTable;
    quint32 offset = 0;
    for (const auto& f : files) {
        putLe32(fileTable, static_cast<quint32>(f.declaredSize < 0 ? f.data.size() : f.declaredSize));
        putLe32(fileTable, offset);
        putLe16(fileTable, 0); // folder 0
        putLe16(fileTable, 0x5A21); // 2025-01-01
        putLe16(fileTable, 0x6000); // 12:00:00
        putLe16(fileTable, f.attribs);
        fileTable += f.name;
        fileTable += '\0';
        offset += static_cast<quint32>(f.data.size());
    }
    QByteArray data;
    for (const auto& b : blocks) {
        putLe32(data, 0);
        putLe16(data, static_cast<quint16>(b.size()));
        putLe16(data, static_cast<quint16>(b.size()));
        data += b;
    }
    const quint32 dataStart = headerSize + folderSize + static_cast<quint32>(fileTable.size());
    const quint32 total = dataStart + static_cast<quint32>(data.size());

    QByteArray out("MSCF");
    putLe32(out, 0);
    putLe32(out, total);
    putLe32(out, 0);
    putLe32(out, headerSize + folderSize); // first file entry
    putLe32(out, 0);
    out += char(3); // version 1.3
    out += char(1);
    putLe16(out, 1);
    putLe16(out, static_cast<quint16>(files.size()));
    putLe16(out, flags);
    putLe16(out, set.setId);
    putLe16(out, set.index);
    out += links;
    putLe32(out, dataStart);
    putLe16(out, static_cast<quint16>(blocks.size()));
    putLe16(out, 0); // stored
    out += fileTable;
    out += data;
    return out;
}
