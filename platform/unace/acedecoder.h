#pragma once
// Decodes the packed data of one entry: the ACE 1.0 method (LZ77 alone) or the ACE 2.0 blocked
// method (LZ77 with its delta and x86 call modes, the sound and picture modes, switched inside
// the stream). One decoder serves a whole archive, so that a solid archive's dictionary runs on
// from entry to entry.
//
// Memory stays bounded by the dictionary (4 MiB at most) plus fixed working buffers; the decoder
// stops with Corrupt once the packed data runs out or states something impossible.

#include "platform/unace/acebits.h"
#include "platform/unace/acelz77.h"
#include "platform/unace/acepic.h"
#include "platform/unace/acesound.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quill::ace
{

class Decoder
{
public:
    // Receives the output as it is produced; false stops the decoding.
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;
    enum class Result { Ok, Corrupt, SinkFailed };

    // The entry's dictionary parameter (low 4 bits + 10 = bits); the dictionary only grows.
    void setDicBits(unsigned bits) { lz_.setDicBits(bits); }
    // Bytes of an entry stored as they are: they join the dictionary of a solid archive.
    void addHistory(const uint8_t* data, size_t size) { lz_.addHistory(data, size); }
    // Decodes exactly size bytes of one entry packed with method 1 (ACE 1.0) or 2 (ACE 2.0).
    Result decode(ByteSource& in, uint64_t size, bool blocked, const Sink& sink);

private:
    class Output;
    Result decodeLz77(BitReader& bits, uint64_t size, Output& out);
    Result decodeBlocked(BitReader& bits, uint64_t size, Output& out);

    Lz77 lz_;
    SoundDecoder sound_;
    PictureDecoder picture_;
    std::vector<uint8_t> work_;
    std::vector<uint8_t> section_;
};

} // namespace quill::ace
