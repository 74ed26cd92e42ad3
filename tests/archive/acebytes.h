#pragma once
// Small ACE archives built in memory: a main header and stored entries, CRCs right, so only
// the fault a test puts in shows.

#include "platform/unace/acecipher.h"
#include "tests/unace/acewriter.h"

#include <QByteArray>
#include <string_view>

namespace acebytes
{

// The header pieces come from the test ACE writer.
using acewriter::aceCrc;
using acewriter::header;
using acewriter::put16;
using acewriter::put32;

inline QByteArray Start()
{
    QByteArray b;
    b.append(char(0));
    put16(b, 0);
    b.append("**ACE**");
    b.append(char(20));
    b.append(char(20));
    b.append(char(2));
    b.append(char(0));
    put32(b, 0x5a8f6b00);
    b.append(QByteArray(8, '\0'));
    return header(b);
}

struct File {
    QByteArray name;
    QByteArray data;
    unsigned flags = 0x0001; // 0x4000: protected by a password
    int method = 0; // 0 stored
};

// The header of an entry whose packed bytes (packedSize of them) follow it.
inline QByteArray EntryHeader(
    const QByteArray& name, unsigned flags, quint32 packedSize, const QByteArray& plain, int method)
{
    QByteArray b;
    b.append(char(1));
    put16(b, flags);
    put32(b, packedSize);
    put32(b, quint32(plain.size()));
    put32(b, 0x5a8f6b00);
    put32(b, 0x20);
    put32(b, aceCrc(plain));
    b.append(char(method));
    b.append(char(0));
    put16(b, 0);
    put16(b, 0);
    put16(b, unsigned(name.size()));
    b.append(name);
    return header(b);
}

inline QByteArray Entry(const File& f)
{
    return EntryHeader(f.name, f.flags, quint32(f.data.size()), f.data, f.method) + f.data;
}

// A stored entry protected by a password given as the bytes the writer keyed it with: the data
// padded to whole blocks and enciphered block after block (CBC from a zero block).
inline QByteArray EncryptedEntry(const QByteArray& name, const QByteArray& plain, const QByteArray& key)
{
    const quill::ace::AceBlowfish cipher(
        quill::ace::AceKeyFromPassword(std::string_view(key.constData(), size_t(key.size()))));
    QByteArray data = plain;
    data.append(QByteArray((8 - data.size() % 8) % 8, '\0'));
    quint32 prevL = 0, prevR = 0;
    QByteArray enciphered;
    const auto word = [&data](qsizetype at) {
        quint32 v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | quint8(data[at + k]);
        return v;
    };
    for (qsizetype at = 0; at < data.size(); at += 8) {
        uint32_t l = word(at) ^ prevL, r = word(at + 4) ^ prevR;
        cipher.encrypt(l, r);
        put32(enciphered, l);
        put32(enciphered, r);
        prevL = l;
        prevR = r;
    }
    return EntryHeader(name, 0x4001, quint32(enciphered.size()), plain, 0) + enciphered;
}

} // namespace acebytes
