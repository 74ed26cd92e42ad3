#pragma once
// Local headers written by hand, with sizes and CRCs that no tool would write for the data that
// follows: the listing only reads the headers, and the data is as long as the packed size.

#include "../control/zipbytes.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

struct CraftedEntry {
    QByteArray name;
    quint32 size = 0; // uncompressed size as declared
    quint32 packed = 0; // compressed size: that many bytes of data follow
    quint32 crc = 0;
    quint16 date = (26 << 9) | (12 << 5) | 25; // 25/12/2006
    quint16 time = (13 << 11) | (45 << 5) | 15; // 13:45:30
    quint64 size64 = 0; // when set: the header's size is 0xFFFFFFFF, and a ZIP64 extra declares this one
};

inline QByteArray craftLocalHeaders(const QList<CraftedEntry>& entries)
{
    QByteArray out;
    for (const CraftedEntry& e : entries) {
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, 0);
        put16(out, e.packed == e.size ? 0 : 8);
        put16(out, e.time);
        put16(out, e.date);
        put32(out, e.crc);
        put32(out, e.packed);
        put32(out, e.size64 ? 0xFFFFFFFFu : e.size);
        put16(out, quint32(e.name.size()));
        put16(out, e.size64 ? 12 : 0);
        out += e.name;
        if (e.size64) {
            put16(out, 0x0001);
            put16(out, 8);
            put64(out, e.size64);
        }
        out += QByteArray(int(e.packed), 'x');
    }
    return out;
}

inline bool writeCrafted(const QString& path, const QList<CraftedEntry>& entries)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = craftLocalHeaders(entries);
    return f.write(bytes) == bytes.size();
}
