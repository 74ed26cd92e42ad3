#pragma once
// Plain archives rebuilt in memory for the decoders: the decoders (libunarr, libarchive) read
// neither encrypted data, encrypted headers nor volume sets, so each entry they must unpack is
// handed to them as a one-volume archive with clear headers and its data decrypted and joined.
//
// The image lives in memory only: nothing decrypted ever reaches a file but the extracted one.

#include "platform/unrar/rarcrypto.h"
#include "platform/unrar/rarscan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quill::rar
{

// One entry with every piece of its data, across the volumes of a set.
struct Item {
    Entry e; // the first piece's header; crc/hasCrc of the last piece
    struct Piece {
        unsigned volume = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    std::vector<Piece> pieces;
    uint64_t packTotal = 0;
    bool complete = true; // false: a volume is missing or a piece was cut
};

// Walks a Scanner entry by entry and joins the pieces of split entries.
class ItemWalker
{
public:
    explicit ItemWalker(Scanner& s)
        : s_(s)
    {
    }
    // The next item; Success, or the scanner's code at the end or on a fault.
    int next(Item& out);

private:
    Scanner& s_;
    Entry held_;
    bool haveHeld_ = false;
};

// The packed bytes of an item, joined and decrypted (when encrypted, with keys from the cache).
// Success, MissingPassword, BadPassword (the check value says so), UnknownEncryption, ERead or
// BadData. Sizes are checked against the volumes before anything is allocated.
int ItemData(const Scanner& s, const Item& it, KeyCache& keys, std::string& out);

// Whether the entry's encryption is one this engine undoes.
bool KnownEncryption(const Entry& e, bool rar5);

struct Image {
    std::string bytes;
    std::vector<uint64_t> headerOffsets; // of each item given, in the image
};

// A 1.5-4.x archive (solid as the original when solid) holding the given items' data.
int BuildImage4(const Scanner& s, const std::vector<const Item*>& items, bool solid, KeyCache& keys, Image& out);
// A 5.0 archive, likewise.
// Where the 5.0 compressed data ends: after its last block (n when that cannot be told).
uint64_t Rar5PackedEnd(const unsigned char* p, uint64_t n);
int BuildImage5(const Scanner& s, const std::vector<const Item*>& items, bool solid, KeyCache& keys, Image& out);

} // namespace quill::rar
