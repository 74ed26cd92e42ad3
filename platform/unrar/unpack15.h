#pragma once
// Our decoder of the RAR 1.5 method (unpack version 15): LZ matches and literals coded by fixed
// decode tables over adaptive character sets, which are reordered as symbols are seen; a flags
// byte (itself coded so) picks between literals, short and long matches; a stored mode runs of
// literals. Solid runs keep the window, the character sets, the averages and the last distances
// from one entry to the next.
//
// Every table index is checked: a damaged stream ends with Damaged (never an overlong write or a
// read past the packed bytes), and no more than the entry's unpacked size is ever handed out.

#include "platform/unrar/unpack29.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quill::rar
{

class Unpack15 final : public RarDecoder
{
public:
    Unpack15();
    ~Unpack15() override;

    void start(PackedInput& in, uint64_t packedSize, uint64_t unpSize, size_t dictionary, bool solid) override;
    long long next(const uint8_t*& data) override;
    const std::string& error() const override { return error_; }
    bool solidUsable() const override { return state_ == State::Done; }

private:
    enum class State { Idle, Running, Done, Failed };
    static constexpr size_t kWindow = 0x10000; // distances stay below 64 KiB
    static constexpr size_t kMask = kWindow - 1;

    bool fail(std::string why);
    void resetModel();
    void correct(uint16_t* set, uint8_t* place);
    unsigned decodeNum(unsigned start, const unsigned* dec, size_t decCount, const unsigned* pos);
    void step();
    bool nextFlag();
    void shortLz();
    void longLz();
    void huffDecode();
    void readFlags();
    void copy(unsigned distance, unsigned length);

    uint32_t peek16();
    void drop(unsigned n);

    PackedInput* input_ = nullptr;
    const uint8_t* in_ = nullptr;
    const uint8_t* inEnd_ = nullptr;
    uint64_t bitBuf_ = 0;
    unsigned bitCount_ = 0;
    uint64_t consumed_ = 0; // bits taken from the entry's packed bytes
    uint64_t totalBits_ = 0;
    bool inputFailed_ = false;

    std::unique_ptr<uint8_t[]> window_;
    uint64_t pos_ = 0; // bytes decoded in the run
    uint64_t written_ = 0; // bytes handed out (or dropped past an entry's end)
    uint64_t fileStart_ = 0;
    uint64_t unpSize_ = 0;

    uint16_t chSet_[256] {}, chSetA_[256] {}, chSetB_[256] {}, chSetC_[256] {};
    uint8_t place_[256] {}, placeB_[256] {}, placeC_[256] {};
    unsigned avrPlc_ = 0, avrPlcB_ = 0, avrLn1_ = 0, avrLn2_ = 0, avrLn3_ = 0;
    unsigned numHuf_ = 0, buf60_ = 0, maxDist3_ = 0, nhfb_ = 0, nlzb_ = 0;
    unsigned oldDist_[4] {};
    unsigned oldDistPtr_ = 0, lastDist_ = 0, lastLength_ = 0;
    int flagsCnt_ = 0;
    unsigned flagBuf_ = 0, stMode_ = 0, lCount_ = 0;

    State state_ = State::Idle;
    std::string error_;
};

} // namespace quill::rar
