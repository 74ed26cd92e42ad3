// The ACE 2.0 blocked method: LZ77 whose stream switches between modes. In the delta mode the
// LZ77 output comes in sections of fixed length, each one the running sum of its bytes laid
// out plane after plane; in the x86 mode the targets of calls and jumps were made absolute by
// the writer and are made relative again; the sound and picture modes have their own coders
// and only share the dictionary.

#include "platform/unace/acedecoder.h"
#include "platform/unace/aceoutput.h"

#include <algorithm>

namespace quill::ace
{

namespace
{

constexpr size_t MaxDeltaLen = (size_t(1) << 17) - 1;

bool isSound(uint8_t mode)
{
    return mode >= AceMode::Sound8 && mode <= AceMode::Sound32B;
}

// Undoes the x86 call filter on buf[0, n), whose first byte is at offset base of the entry.
// Returns how many bytes are done; an opcode whose operand may not be complete yet stays for
// the next call, unless this is the end of the entry (then it is left as it is).
size_t undoCalls(uint8_t* buf, size_t n, uint64_t base, uint8_t exeMode, bool final)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t op = buf[i];
        if (op != 0xE8 && op != 0xE9) {
            ++i;
            continue;
        }
        if (i + 4 >= n)
            return final ? n : i;
        const uint32_t pos = uint32_t(base + i);
        if (op == 0xE8 && exeMode != 0) {
            uint32_t v = uint32_t(buf[i + 1]) | (uint32_t(buf[i + 2]) << 8) | (uint32_t(buf[i + 3]) << 16)
                | (uint32_t(buf[i + 4]) << 24);
            v -= pos;
            buf[i + 1] = uint8_t(v);
            buf[i + 2] = uint8_t(v >> 8);
            buf[i + 3] = uint8_t(v >> 16);
            buf[i + 4] = uint8_t(v >> 24);
            i += 5;
        } else {
            uint16_t v = uint16_t(buf[i + 1] | (buf[i + 2] << 8));
            v = uint16_t(v - uint16_t(pos));
            buf[i + 1] = uint8_t(v);
            buf[i + 2] = uint8_t(v >> 8);
            i += 3;
        }
    }
    return n;
}

} // namespace

Decoder::Result Decoder::decodeBlocked(BitReader& bits, uint64_t size, Output& out)
{
    if (work_.size() < MaxDeltaLen + 1)
        work_.resize(MaxDeltaLen + 1);
    uint64_t produced = 0;
    AceMode mode;
    AceMode next;
    bool haveNext = false;
    uint8_t lastDelta = 0;
    size_t held = 0; // x86 mode: bytes at the front of work_ waiting for the rest of an operand

    while (produced < size) {
        if (haveNext) {
            const bool lzFamily = next.mode == AceMode::Lz77 || next.mode == AceMode::Exe;
            if (held > 0 && !lzFamily) {
                if (!out.put(work_.data(), held))
                    return Result::SinkFailed;
                produced += held;
                held = 0;
            }
            if (next.mode != mode.mode) {
                if (isSound(next.mode))
                    sound_.start(next.mode);
                else if (next.mode == AceMode::Picture
                    && !picture_.start(bits, std::max<uint64_t>(size - produced, 1u << 16)))
                    return Result::Corrupt;
            }
            mode = next;
            haveNext = false;
            continue;
        }
        const uint64_t left = size - produced;
        AceMode m;
        size_t got = 0;
        if (mode.mode == AceMode::Lz77 || mode.mode == AceMode::Exe) {
            const size_t want = size_t(std::min<uint64_t>(ChunkSize - held, left - held));
            Lz77::Stop s = Lz77::Stop::Full;
            if (want > 0)
                s = lz_.produce(bits, want, work_.data() + held, got, m);
            if (s == Lz77::Stop::Corrupt)
                return Result::Corrupt;
            if (s == Lz77::Stop::Mode) {
                next = m;
                haveNext = true;
            }
            const size_t n = held + got;
            const bool final = produced + n == size;
            const size_t done
                = mode.mode == AceMode::Exe ? undoCalls(work_.data(), n, produced, mode.exeMode, final) : n;
            if (!out.put(work_.data(), done))
                return Result::SinkFailed;
            produced += done;
            held = n - done;
            std::copy(work_.begin() + ptrdiff_t(done), work_.begin() + ptrdiff_t(n), work_.begin());
        } else if (mode.mode == AceMode::Delta) {
            const size_t len = mode.deltaLen;
            if (mode.deltaDist == 0 || len == 0 || len % mode.deltaDist != 0)
                return Result::Corrupt;
            section_.resize(len);
            size_t have = 0;
            while (have < len) {
                const Lz77::Stop s = lz_.produce(bits, len - have, section_.data() + have, got, m);
                have += got;
                if (s == Lz77::Stop::Corrupt)
                    return Result::Corrupt;
                if (s == Lz77::Stop::Mode) {
                    // The switch takes effect once the section is complete; at its very
                    // start, it replaces the section.
                    if (haveNext)
                        return Result::Corrupt;
                    next = m;
                    haveNext = true;
                    if (have == 0)
                        break;
                }
            }
            if (have == 0)
                continue;
            if (len > left)
                return Result::Corrupt; // a section past the end of the entry
            for (size_t i = 0; i < len; ++i) {
                lastDelta = uint8_t(section_[i] + lastDelta);
                section_[i] = lastDelta;
            }
            const size_t planeSize = len / mode.deltaDist;
            size_t k = 0;
            for (size_t pos = 0; pos < planeSize; ++pos) {
                for (size_t plane = 0; plane < len; plane += planeSize)
                    work_[k++] = section_[plane + pos];
            }
            if (!out.put(work_.data(), len))
                return Result::SinkFailed;
            produced += len;
        } else if (isSound(mode.mode) || mode.mode == AceMode::Picture) {
            const size_t want = size_t(std::min<uint64_t>(ChunkSize, left));
            bool switched = false;
            bool broken = false;
            if (mode.mode == AceMode::Picture) {
                const PictureDecoder::Stop s = picture_.produce(bits, want, work_.data(), got, m);
                switched = s == PictureDecoder::Stop::Mode;
                broken = s == PictureDecoder::Stop::Corrupt;
            } else {
                const SoundDecoder::Stop s = sound_.produce(bits, want, work_.data(), got, m);
                switched = s == SoundDecoder::Stop::Mode;
                broken = s == SoundDecoder::Stop::Corrupt;
            }
            // Sound comes in groups of 4 bytes: an entry that ends inside one cannot be right.
            if (broken || (!switched && got == 0))
                return Result::Corrupt;
            if (switched) {
                next = m;
                haveNext = true;
            }
            lz_.addHistory(work_.data(), got);
            if (!out.put(work_.data(), got))
                return Result::SinkFailed;
            produced += got;
        } else {
            return Result::Corrupt;
        }
    }
    return Result::Ok;
}

} // namespace quill::ace
