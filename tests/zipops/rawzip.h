#pragma once
// Writes small ZIP archives byte by byte, so that tests can make the archives no honest writer
// makes: hostile names, link entries, wrong CRCs, data descriptors, gaps between entries.

#include <QByteArray>
#include <QList>
#include <zlib.h>

struct RawEntry {
    QByteArray name;
    QByteArray data;
    quint32 unixMode = 0100644; // S_IFREG | 0644; 0120777 makes a link entry
    bool badCrc = false; // store a CRC that does not fit the data
    bool descriptor = false; // sizes and CRC after the data (flag bit 3)
    bool gapAfter = false; // four zero bytes after the entry (the local walk stops there)
    QByteArray junkAfter; // bytes after the entry that belong to no entry (the walk steps over them)
    quint16 dosDate = (44 << 9) | (6 << 5) | 15; // 15 June 2024
    quint16 dosTime = (12 << 11) | (30 << 5); // 12:30:00
};

// reverseCentral: the central directory lists the entries in the opposite order (legal, and how
// crafted archives make the directory's order differ from the order of the local headers).
inline QByteArray rawZip(const QList<RawEntry>& entries, bool reverseCentral = false)
{
    auto put16 = [](QByteArray& b, quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    auto put32 = [&](QByteArray& b, quint32 v) {
        put16(b, quint16(v & 0xFFFF));
        put16(b, quint16(v >> 16));
    };
    QByteArray out;
    QList<QByteArray> records;
    for (const RawEntry& e : entries) {
        quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        if (e.badCrc)
            crc ^= 0x5A5A5A5A;
        const quint32 offset = quint32(out.size());
        const quint16 flag = e.descriptor ? 0x0008 : 0;
        const quint32 size = quint32(e.data.size());
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, flag);
        put16(out, 0); // stored
        put16(out, e.dosTime);
        put16(out, e.dosDate);
        put32(out, e.descriptor ? 0 : crc);
        put32(out, e.descriptor ? 0 : size);
        put32(out, e.descriptor ? 0 : size);
        put16(out, quint16(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;
        if (e.descriptor) {
            put32(out, 0x08074B50);
            put32(out, crc);
            put32(out, size);
            put32(out, size);
        }
        if (e.gapAfter)
            put32(out, 0);
        out += e.junkAfter;

        QByteArray rec;
        put32(rec, 0x02014B50);
        put16(rec, (3 << 8) | 20); // made on Unix
        put16(rec, 20);
        put16(rec, flag);
        put16(rec, 0);
        put16(rec, e.dosTime);
        put16(rec, e.dosDate);
        put32(rec, crc);
        put32(rec, size);
        put32(rec, size);
        put16(rec, quint16(e.name.size()));
        put16(rec, 0);
        put16(rec, 0);
        put16(rec, 0);
        put16(rec, 0);
        put32(rec, e.unixMode << 16);
        put32(rec, offset);
        rec += e.name;
        records << rec;
    }
    QByteArray central;
    for (qsizetype i = 0; i < records.size(); ++i)
        central += records[reverseCentral ? records.size() - 1 - i : i];
    const quint32 cdOffset = quint32(out.size());
    out += central;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, cdOffset);
    put16(out, 0);
    return out;
}
