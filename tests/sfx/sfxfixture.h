#pragma once
// Small helpers the self-extractor tests share: files from bytes and back, and whole programs.

#include "builders/huffman_encode.h"
#include "common/sfxlayout.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sfxtest
{

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline std::string str(const QByteArray& b)
{
    return std::string(b.constData(), size_t(b.size()));
}

inline QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

inline QByteArray randomBytes(qsizetype n, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(rng() & 0xFF);
    return b;
}

inline QByteArray text(qsizetype n)
{
    QByteArray b;
    const QByteArray line = "Le vif renard brun saute par-dessus le chien paresseux. 0123456789\n";
    while (b.size() < n)
        b += line;
    return b.left(n);
}

// A self-extracting program: stub, trailer, payloads, with the payloads as given.
inline QByteArray programWithPayloads(
    const QByteArray& stub, const std::vector<std::string>& names, const std::vector<std::string>& payloads)
{
    std::vector<uint64_t> sizes;
    std::string all;
    for (const std::string& p : payloads) {
        sizes.push_back(p.size());
        all += p;
    }
    return stub + bytes(quill::SfxWriteTrailer(names, sizes)) + bytes(all);
}

// The same with every file encoded the way the builders do.
inline QByteArray program(const QByteArray& stub, const std::vector<std::pair<std::string, QByteArray>>& files)
{
    std::vector<std::string> names;
    std::vector<std::string> payloads;
    for (const auto& [name, content] : files) {
        names.push_back(name);
        payloads.push_back(quill::HuffmanEncode(std::string_view(content.constData(), size_t(content.size())), false));
    }
    return programWithPayloads(stub, names, payloads);
}

// The names in a folder, hidden ones included.
inline QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace sfxtest
