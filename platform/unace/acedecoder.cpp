#include "platform/unace/acedecoder.h"

#include "platform/unace/aceoutput.h"

namespace quill::ace
{

Decoder::Result Decoder::decode(ByteSource& in, uint64_t size, bool blocked, const Sink& sink)
{
    BitReader bits(in);
    Output out(sink);
    lz_.reserve(size);
    lz_.startEntry();
    if (work_.size() < ChunkSize)
        work_.resize(ChunkSize);
    const Result r = blocked ? decodeBlocked(bits, size, out) : decodeLz77(bits, size, out);
    if (r != Result::Ok)
        return r;
    return out.flush() ? Result::Ok : Result::SinkFailed;
}

Decoder::Result Decoder::decodeLz77(BitReader& bits, uint64_t size, Output& out)
{
    uint64_t produced = 0;
    while (produced < size) {
        const size_t want = size_t(std::min<uint64_t>(ChunkSize, size - produced));
        size_t got = 0;
        AceMode mode;
        // A mode switch has no place in an ACE 1.0 stream.
        if (lz_.produce(bits, want, work_.data(), got, mode) != Lz77::Stop::Full)
            return Result::Corrupt;
        if (!out.put(work_.data(), got))
            return Result::SinkFailed;
        produced += got;
    }
    return Result::Ok;
}

} // namespace quill::ace
