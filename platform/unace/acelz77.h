#pragma once
// The LZ77 engine of ACE: matches and literals coded by two Huffman tables that each block
// carries, over a dictionary of up to 4 MiB. ACE 1.0 is this engine alone; in ACE 2.0 a type
// code inside the symbols switches to another mode, and the other modes feed what they produce
// into the same dictionary. In a solid archive the dictionary runs on from one entry to the
// next; everything else starts afresh with each entry.
//
// Nothing read from the stream is trusted: every read and write stays inside the dictionary,
// which is allocated once at most at its size (and never larger than what it will hold).

#include "platform/unace/acebits.h"
#include "platform/unace/acehuffman.h"

#include <cstdint>
#include <vector>

namespace quill::ace
{

// A mode switch as the stream states it.
struct AceMode {
    enum : uint8_t { Lz77 = 0, Delta = 1, Exe = 2, Sound8 = 3, Sound16 = 4, Sound32A = 5, Sound32B = 6, Picture = 7 };
    uint8_t mode = Lz77;
    uint8_t deltaDist = 0; // delta: the distance between the bytes of one plane
    uint32_t deltaLen = 0; // delta: the bytes of one section
    uint8_t exeMode = 0; // exe: 0 for 16-bit calls, else 32-bit calls

    static AceMode read(BitReader& bits);
};

class Lz77
{
public:
    // The entry's dictionary parameter (low 4 bits + 10 = bits); the dictionary only grows.
    void setDicBits(unsigned bits);
    // Makes room for an entry of this many bytes (never beyond the dictionary size).
    void reserve(uint64_t more);
    // Bytes produced some other way (stored entries, the sound and picture modes).
    void addHistory(const uint8_t* data, size_t size);
    // Before each entry: new tables, no recent distances, no match left over.
    void startEntry();

    enum class Stop { Full, Mode, Corrupt };
    // Decodes up to want bytes into out (got tells how many); stops early at a mode switch,
    // filling mode. A match that runs past want is finished by the next call.
    Stop produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& mode);

private:
    void copy(uint64_t from, size_t n, uint8_t* out);
    bool readTables(BitReader& bits);

    HuffmanTable main_;
    HuffmanTable lengths_;
    uint32_t blockLeft_ = 0;
    uint64_t history_[4] = { 0, 0, 0, 0 }; // recent distances, the latest last
    uint64_t pendingFrom_ = 0; // a match cut by the end of the last request
    size_t pendingLen_ = 0;

    std::vector<uint8_t> ring_;
    size_t mask_ = 0;
    uint64_t total_ = 0; // bytes that went through the dictionary
    uint64_t dicSize_ = 1u << 10;
};

} // namespace quill::ace
