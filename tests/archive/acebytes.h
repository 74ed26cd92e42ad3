#pragma once
// Small ACE archives built in memory: a main header and stored entries, CRCs right, so only
// the fault a test puts in shows.

#include <QByteArray>
#include <zlib.h>

namespace acebytes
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

// ACE keeps CRC-32 complemented.
inline quint32 AceCrc(const QByteArray& d)
{
    return ~quint32(crc32(0, reinterpret_cast<const Bytef*>(d.constData()), uInt(d.size())));
}

inline QByteArray Header(const QByteArray& body)
{
    QByteArray h;
    Put16(h, AceCrc(body) & 0xffff);
    Put16(h, unsigned(body.size()));
    return h + body;
}

inline QByteArray Start()
{
    QByteArray b;
    b.append(char(0));
    Put16(b, 0);
    b.append("**ACE**");
    b.append(char(20));
    b.append(char(20));
    b.append(char(2));
    b.append(char(0));
    Put32(b, 0x5a8f6b00);
    b.append(QByteArray(8, '\0'));
    return Header(b);
}

struct File {
    QByteArray name;
    QByteArray data;
    unsigned flags = 0x0001; // 0x4000: protected by a password
    int method = 0; // 0 stored
};

inline QByteArray Entry(const File& f)
{
    QByteArray b;
    b.append(char(1));
    Put16(b, f.flags);
    Put32(b, quint32(f.data.size()));
    Put32(b, quint32(f.data.size()));
    Put32(b, 0x5a8f6b00);
    Put32(b, 0x20);
    Put32(b, AceCrc(f.data));
    b.append(char(f.method));
    b.append(char(0));
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, unsigned(f.name.size()));
    b.append(f.name);
    return Header(b) + f.data;
}

} // namespace acebytes
