#pragma once
// Small RAR archives of the 1.5-4.x layout built in memory, for hostile cases that no writer
// would produce: every entry stored, header CRCs right, so only the tested fault shows.

#include <QByteArray>
#include <zlib.h>

namespace rarbytes
{

inline void Put16(QByteArray& b, unsigned v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

inline void Put32(QByteArray& b, quint32 v)
{
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

inline QByteArray Block(const QByteArray& body) // body from the type byte on
{
    QByteArray b;
    Put16(b, crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())) & 0xffff);
    return b + body;
}

inline QByteArray Start(unsigned mainFlags = 0)
{
    QByteArray out("Rar!\x1a\x07\x00", 7);
    QByteArray m;
    m.append(char(0x73));
    Put16(m, mainFlags);
    Put16(m, 13);
    m.append(QByteArray(6, '\0'));
    return out + Block(m);
}

struct File {
    QByteArray name;
    QByteArray data; // as stored (encrypted when the entry is)
    unsigned flags = 0; // 0xe0: folder, 0x04: encrypted, 0x400: salt, 0x01/0x02: split before/after
    unsigned hostOs = 2;
    quint32 attr = 0x20;
    qint64 packSizeOverride = -1;
    QByteArray plain; // the unpacked bytes when data is not them (encrypted): size and CRC; empty: data
    unsigned method = 0x30;
    unsigned unpVer = 29;
    QByteArray salt; // 8 bytes, written when flags has 0x400
    qint64 crcOverride = -1;
    qint64 unpSizeOverride = -1; // a piece of a split entry holds the whole entry's size
};

inline QByteArray FileBlock(const File& f)
{
    QByteArray h;
    h.append(char(0x74));
    Put16(h, 0x8000 | f.flags);
    const QByteArray& plain = f.plain.isEmpty() ? f.data : f.plain;
    Put16(h, unsigned(32 + f.name.size() + ((f.flags & 0x400) ? 8 : 0)));
    Put32(h, quint32(f.packSizeOverride >= 0 ? f.packSizeOverride : f.data.size()));
    Put32(h, quint32(f.unpSizeOverride >= 0 ? f.unpSizeOverride : plain.size()));
    h.append(char(f.hostOs));
    Put32(h,
        f.crcOverride >= 0 ? quint32(f.crcOverride)
                           : quint32(crc32(0, reinterpret_cast<const Bytef*>(plain.constData()), uInt(plain.size()))));
    Put32(h, 0x5a8f6b00); // 15/04/2025 13:24
    h.append(char(f.unpVer));
    h.append(char(f.method));
    Put16(h, unsigned(f.name.size()));
    Put32(h, f.attr);
    h.append(f.name);
    if (f.flags & 0x400)
        h.append(f.salt.leftJustified(8, '\0', true));
    return Block(h) + f.data;
}

inline QByteArray End(unsigned flags = 0)
{
    QByteArray e;
    e.append(char(0x7b));
    Put16(e, 0x4000 | flags); // 0x0001: another volume follows
    Put16(e, 7);
    return Block(e);
}

// The 5.0 layout: only what the link cases need (stored entries, a redirection record).
namespace v5
{

inline QByteArray Vint(quint64 v)
{
    QByteArray b;
    do {
        b.append(char((v & 0x7f) | (v > 0x7f ? 0x80 : 0)));
        v >>= 7;
    } while (v);
    return b;
}

inline QByteArray Block(const QByteArray& body) // body from the type on
{
    const QByteArray sized = Vint(quint64(body.size())) + body;
    QByteArray b;
    Put32(b, quint32(crc32(0, reinterpret_cast<const Bytef*>(sized.constData()), uInt(sized.size()))));
    return b + sized;
}

inline QByteArray Start()
{
    return QByteArray("Rar!\x1a\x07\x01\x00", 8) + Block(Vint(1) + Vint(0) + Vint(0));
}

// A stored file, or a link when linkType is set (1 symbolic link, 4 hard link, 5 file copy).
inline QByteArray FileBlock(
    const QByteArray& name, const QByteArray& data, unsigned linkType = 0, const QByteArray& target = {})
{
    QByteArray extra;
    if (linkType) {
        const QByteArray rec = Vint(5) + Vint(linkType) + Vint(0) + Vint(quint64(target.size())) + target;
        extra = Vint(quint64(rec.size())) + rec;
    }
    QByteArray body = Vint(2) + Vint(0x02 | (extra.isEmpty() ? 0 : 0x01));
    if (!extra.isEmpty())
        body += Vint(quint64(extra.size()));
    body += Vint(quint64(data.size()));
    body += Vint(0x04) + Vint(quint64(data.size())) + Vint(0x20);
    Put32(body, quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))));
    body += Vint(0) + Vint(1) + Vint(quint64(name.size())) + name + extra;
    return Block(body) + data;
}

inline QByteArray End()
{
    return Block(Vint(5) + Vint(0) + Vint(0));
}

} // namespace v5

} // namespace rarbytes
