#pragma once
// ZIP archives written byte by byte, with the disagreements no ordinary writer makes: an entry
// the central directory leaves out, a central name or CRC other than the local one, a method
// nobody unpacks, a symbolic link or a pipe recorded by the writer.

#include <QByteArray>
#include <QList>
#include <zlib.h>

struct CraftEntry {
    QByteArray name;
    QByteArray data; // stored as is under method 0, or under the method given
    quint16 method = 0;
    quint16 flag = 0;
    quint32 unixMode = 0; // recorded as a Unix writer does (0: none)
    bool inCentral = true;
    QByteArray centralName; // empty: the local name
    qint64 localCrc = -1; // -1: the data's CRC
    qint64 centralCrc = -1;
};

namespace craft
{

inline void put16(QByteArray& b, quint32 v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

inline void put32(QByteArray& b, quint32 v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

inline QByteArray build(const QList<CraftEntry>& entries)
{
    const quint16 date = (44 << 9) | (6 << 5) | 15; // 15/06/2024
    const quint16 time = (12 << 11) | (30 << 5);
    QByteArray out;
    QList<quint32> offsets;
    for (const CraftEntry& e : entries) {
        offsets << quint32(out.size());
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, e.flag);
        put16(out, e.method);
        put16(out, time);
        put16(out, date);
        put32(out, e.localCrc >= 0 ? quint32(e.localCrc) : crcOf(e.data));
        put32(out, quint32(e.data.size()));
        put32(out, quint32(e.data.size()));
        put16(out, quint32(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;
    }
    const quint32 cdStart = quint32(out.size());
    int count = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const CraftEntry& e = entries[i];
        if (!e.inCentral)
            continue;
        ++count;
        const QByteArray name = e.centralName.isEmpty() ? e.name : e.centralName;
        put32(out, 0x02014B50);
        put16(out, e.unixMode ? (3 << 8) | 20 : 20);
        put16(out, 20);
        put16(out, e.flag);
        put16(out, e.method);
        put16(out, time);
        put16(out, date);
        put32(out, e.centralCrc >= 0 ? quint32(e.centralCrc) : crcOf(e.data));
        put32(out, quint32(e.data.size()));
        put32(out, quint32(e.data.size()));
        put16(out, quint32(name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, e.unixMode << 16);
        put32(out, offsets[i]);
        out += name;
    }
    const quint32 cdSize = quint32(out.size()) - cdStart;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(count));
    put16(out, quint32(count));
    put32(out, cdSize);
    put32(out, cdStart);
    put16(out, 0);
    return out;
}

} // namespace craft
