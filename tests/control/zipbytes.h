#pragma once
// Builds ZIP bytes by hand for tests that need headers no tool writes: cut, lying or ZIP64 ones.

#include <QByteArray>
#include <QList>

struct RawEntry {
    QByteArray name;
    QByteArray data; // stored as is (method 0)
    quint16 flag = 0;
    quint16 date = (26 << 9) | (12 << 5) | 25; // 25/12/2006
    quint16 time = (13 << 11) | (45 << 5) | 15; // 13:45:30
    quint32 crc = 0x12345678;
    bool sizesInLocal = true; // false: sizes 0 in the local header (data descriptor written)
    bool zip64Local = false; // sizes 0xFFFFFFFF in the local header, real ones in its extra
    bool writeDescriptorSignature = true;
};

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

inline void put64(QByteArray& b, quint64 v)
{
    put32(b, quint32(v));
    put32(b, quint32(v >> 32));
}

// Local headers, data, descriptors and (when withCentral) the central directory and its end.
inline QByteArray buildZip(const QList<RawEntry>& entries, bool withCentral = true)
{
    QByteArray out;
    QList<quint32> offsets;
    for (const RawEntry& e : entries) {
        offsets << quint32(out.size());
        QByteArray extra;
        if (e.zip64Local) {
            put16(extra, 1);
            put16(extra, 16);
            put64(extra, quint64(e.data.size()));
            put64(extra, quint64(e.data.size()));
        }
        put32(out, 0x04034B50);
        put16(out, e.zip64Local ? 45 : 20);
        put16(out, e.flag | (e.sizesInLocal ? 0 : 8));
        put16(out, 0);
        put16(out, e.time);
        put16(out, e.date);
        put32(out, e.sizesInLocal ? e.crc : 0);
        const quint32 size32 = e.zip64Local ? 0xFFFFFFFF : quint32(e.data.size());
        put32(out, e.sizesInLocal ? size32 : 0);
        put32(out, e.sizesInLocal ? size32 : 0);
        put16(out, quint32(e.name.size()));
        put16(out, quint32(extra.size()));
        out += e.name;
        out += extra;
        out += e.data;
        if (!e.sizesInLocal) {
            if (e.writeDescriptorSignature)
                put32(out, 0x08074B50);
            put32(out, e.crc);
            put32(out, quint32(e.data.size()));
            put32(out, quint32(e.data.size()));
        }
    }
    if (!withCentral)
        return out;
    const quint32 cdStart = quint32(out.size());
    for (int i = 0; i < entries.size(); ++i) {
        const RawEntry& e = entries[i];
        put32(out, 0x02014B50);
        put16(out, 20);
        put16(out, 20);
        put16(out, e.flag | (e.sizesInLocal ? 0 : 8));
        put16(out, 0);
        put16(out, e.time);
        put16(out, e.date);
        put32(out, e.crc);
        put32(out, quint32(e.data.size()));
        put32(out, quint32(e.data.size()));
        put16(out, quint32(e.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, offsets[i]);
        out += e.name;
    }
    const quint32 cdSize = quint32(out.size()) - cdStart;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, cdSize);
    put32(out, cdStart);
    put16(out, 0);
    return out;
}
