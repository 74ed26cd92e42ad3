#include "platform/unrar/rarimage.h"

#include <new>
#include <zlib.h>

namespace quill::rar
{

namespace
{

// What an image may hold in memory; larger entries are refused rather than exhaust it.
constexpr uint64_t kMaxImage = uint64_t(16) << 30;

void Put16(std::string& b, unsigned v)
{
    b.push_back(char(v & 0xff));
    b.push_back(char((v >> 8) & 0xff));
}

void Put32(std::string& b, uint32_t v)
{
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

void PutVint(std::string& b, uint64_t v)
{
    do {
        b.push_back(char((v & 0x7f) | (v > 0x7f ? 0x80 : 0)));
        v >>= 7;
    } while (v);
}

uint32_t Crc(const std::string& s)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// A 1.5-4.x block: CRC16 then the body from the type byte on.
void Block4(std::string& out, const std::string& body)
{
    Put16(out, Crc(body) & 0xffff);
    out += body;
}

// A 5.0 block: CRC32, then the size and the body it covers.
void Block5(std::string& out, const std::string& body)
{
    std::string sized;
    PutVint(sized, body.size());
    sized += body;
    Put32(out, Crc(sized));
    out += sized;
}

void End4(std::string& out)
{
    std::string end;
    end.push_back(char(0x7b));
    Put16(end, 0x4000);
    Put16(end, 7);
    Block4(out, end);
}

void End5(std::string& out)
{
    std::string end;
    PutVint(end, 5);
    PutVint(end, 0);
    PutVint(end, 0);
    Block5(out, end);
}

} // namespace

int ItemWalker::next(Item& out)
{
    Entry first;
    if (haveHeld_) {
        first = std::move(held_);
        haveHeld_ = false;
    } else if (const int r = s_.next(first); r != Success) {
        return r;
    }
    out = Item {};
    out.complete = !first.truncated && !first.splitBefore;
    out.pieces.push_back({ first.volume, first.dataOffset, first.packSize });
    out.packTotal = first.packSize;
    bool more = first.splitAfter;
    out.e = std::move(first);
    while (more) {
        Entry nx;
        if (s_.next(nx) != Success) {
            out.complete = false;
            break;
        }
        if (!nx.splitBefore) {
            held_ = std::move(nx);
            haveHeld_ = true;
            out.complete = false;
            break;
        }
        if (nx.truncated)
            out.complete = false;
        out.pieces.push_back({ nx.volume, nx.dataOffset, nx.packSize });
        out.packTotal += nx.packSize;
        // The last piece carries the CRC of the whole entry.
        out.e.crc = nx.crc;
        out.e.hasCrc = nx.hasCrc;
        more = nx.splitAfter;
    }
    return Success;
}

bool KnownEncryption(const Entry& e, bool rar5)
{
    if (!e.encrypted)
        return true;
    // The 5.0 layout: AES-256 with its record read. The older layout: AES-128 since 2.9; the
    // ciphers of 1.5 and 2.0 are not undone here.
    return rar5 ? e.crypt.saltLen == 16 : e.unpVer >= 29;
}

int ItemData(const Scanner& s, const Item& it, KeyCache& keys, std::string& out)
{
    if (!it.complete)
        return BadData;
    if (it.packTotal > kMaxImage || out.size() > kMaxImage - it.packTotal)
        return NoMemory;
    const Entry& e = it.e;
    if (e.encrypted) {
        if (!KnownEncryption(e, s.isRar5()))
            return UnknownEncryption;
        if (!keys.hasPassword())
            return MissingPassword;
        if (it.packTotal % 16)
            return BadData;
    }
    const size_t at = out.size();
    try {
        out.resize(at + size_t(it.packTotal));
    } catch (const std::bad_alloc&) {
        return NoMemory;
    }
    size_t w = at;
    for (const Item::Piece& p : it.pieces) {
        const Source* v = s.volumeSource(p.volume);
        if (!v || !v->read(p.offset, out.data() + w, size_t(p.size))) {
            out.resize(at);
            return ERead;
        }
        w += size_t(p.size);
    }
    if (!e.encrypted)
        return Success;
    auto* data = reinterpret_cast<unsigned char*>(out.data() + at);
    bool ok = false;
    if (s.isRar5()) {
        const Rar5Key* k = keys.rar5(e.crypt.salt, e.crypt.lg2Count);
        if (!k) {
            out.resize(at);
            return BadData;
        }
        if (e.crypt.hasCheck && Rar5CheckValueIntact(e.crypt.check) && !Rar5CheckValueMatches(*k, e.crypt.check)) {
            out.resize(at);
            return BadPassword;
        }
        CbcDecryptor d(k->key, 256, e.crypt.iv);
        ok = d.decrypt(data, data, size_t(it.packTotal));
    } else {
        const Rar3Key& k = keys.rar3(e.crypt.salt, e.crypt.saltLen);
        CbcDecryptor d(k.key, 128, k.iv);
        ok = d.decrypt(data, data, size_t(it.packTotal));
    }
    if (!ok) {
        out.resize(at);
        return BadData;
    }
    return Success;
}

int BuildImage4(const Scanner& s, const std::vector<const Item*>& items, bool solid, KeyCache& keys, Image& out)
{
    out = Image {};
    out.bytes.assign("Rar!\x1a\x07\x00", 7);
    std::string main;
    main.push_back(char(0x73));
    Put16(main, solid ? 0x0008 : 0);
    Put16(main, 13);
    main.append(6, '\0');
    Block4(out.bytes, main);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = *items[i];
        const Entry& e = it.e;
        const std::string name = "e" + std::to_string(i);
        const bool large = it.packTotal > 0xffffffffu || e.unpSize > 0xffffffffu;
        // The solid bit and the dictionary size stay as stored; the rest is plain and whole.
        unsigned flags = 0x8000 | (e.rawFlags & 0x00f0) | (large ? 0x0100 : 0);
        std::string h;
        h.push_back(char(0x74));
        Put16(h, flags);
        Put16(h, unsigned(32 + (large ? 8 : 0) + name.size()));
        Put32(h, uint32_t(it.packTotal));
        Put32(h, uint32_t(e.unpSize));
        h.push_back(char(e.hostOs));
        Put32(h, e.crc);
        Put32(h, e.dosTime);
        h.push_back(char(e.unpVer));
        h.push_back(char(e.method));
        Put16(h, unsigned(name.size()));
        Put32(h, e.attr);
        if (large) {
            Put32(h, uint32_t(it.packTotal >> 32));
            Put32(h, uint32_t(e.unpSize >> 32));
        }
        h += name;
        out.headerOffsets.push_back(out.bytes.size());
        Block4(out.bytes, h);
        if (const int r = ItemData(s, it, keys, out.bytes); r != Success) {
            // The items before this one still make a whole archive.
            out.bytes.resize(size_t(out.headerOffsets.back()));
            out.headerOffsets.pop_back();
            End4(out.bytes);
            return r;
        }
    }
    End4(out.bytes);
    return Success;
}

uint64_t Rar5PackedEnd(const unsigned char* p, uint64_t n)
{
    // Compressed blocks: flags (bits 3-5: size bytes less one; bit 6: last block), a check
    // byte, the block size, then the block. Encryption pads the data after the last block.
    uint64_t pos = 0;
    while (pos + 2 <= n) {
        const unsigned flags = p[pos];
        const unsigned sizeBytes = ((flags >> 3) & 7) + 1;
        if (sizeBytes > 3 || pos + 2 + sizeBytes > n)
            return n;
        uint64_t size = 0;
        for (unsigned i = 0; i < sizeBytes; ++i)
            size |= uint64_t(p[pos + 2 + i]) << (8 * i);
        const uint64_t end = pos + 2 + sizeBytes + size;
        if (end > n)
            return n;
        if (flags & 0x40)
            return end;
        pos = end;
    }
    return n;
}

int BuildImage5(const Scanner& s, const std::vector<const Item*>& items, bool solid, KeyCache& keys, Image& out)
{
    out = Image {};
    out.bytes.assign("Rar!\x1a\x07\x01\x00", 8);
    std::string main;
    PutVint(main, 1);
    PutVint(main, 0);
    PutVint(main, solid ? 0x04 : 0);
    Block5(out.bytes, main);
    std::string data;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = *items[i];
        const Entry& e = it.e;
        data.clear();
        if (const int r = ItemData(s, it, keys, data); r != Success) {
            End5(out.bytes);
            return r;
        }
        if (e.encrypted && e.method != 0x30)
            data.resize(size_t(Rar5PackedEnd(reinterpret_cast<const unsigned char*>(data.data()), data.size())));
        const std::string name = "e" + std::to_string(i);
        // A keyed CRC is no CRC to the decoder: the engine checks it with the key.
        const bool crc = e.hasCrc && !(e.encrypted && e.crypt.tweaked);
        std::string h;
        PutVint(h, 2);
        PutVint(h, 0x02);
        PutVint(h, data.size());
        PutVint(h, (crc ? 0x04 : 0) | (e.unpSizeKnown ? 0 : 0x08));
        PutVint(h, e.unpSize);
        PutVint(h, e.attr);
        if (crc)
            Put32(h, e.crc);
        PutVint(h, e.compInfo);
        PutVint(h, e.hostOs == 3 ? 1 : 0);
        PutVint(h, name.size());
        h += name;
        out.headerOffsets.push_back(out.bytes.size());
        Block5(out.bytes, h);
        out.bytes += data;
    }
    End5(out.bytes);
    Wipe(data.data(), data.size());
    return Success;
}

} // namespace quill::rar
