#pragma once
// The picture mode of ACE 2.0: an image line by line, each pixel predicted from its neighbours
// in this line and the one above by the predictor that did best so far in its context, the
// error coded Golomb-Rice. Planes after the first may be predicted from the plane before.

#include "platform/unace/acebits.h"
#include "platform/unace/acelz77.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quill::ace
{

class PictureDecoder
{
public:
    PictureDecoder();
    enum class Stop { Full, Mode, Corrupt };
    // Reads the image's width and planes and starts afresh. maxWidth bounds the line kept.
    bool start(BitReader& bits, uint64_t maxWidth);
    // Decodes up to want bytes into out; stops early at a mode switch.
    Stop produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& next);

private:
    struct Context {
        int used = 0;
        int predictor = 0;
        int average = 4;
        int errors[4] = { 0, 0, 0, 0 };
    };
    static constexpr size_t NumContexts = 365;
    int predictWith(int predictor) const;
    bool line(BitReader& bits);
    int pixel(BitReader& bits, Context& c);

    std::array<uint8_t, 256> difWidth_ {};
    std::array<int, 511> quant_ {};
    size_t width_ = 0;
    size_t planes_ = 0;
    std::vector<uint8_t> last_;
    std::vector<uint8_t> data_;
    size_t leftPos_ = 0; // bytes of data_ not yet handed out
    size_t leftEnd_ = 0;
    std::vector<Context> models_; // two models of NumContexts contexts
    int a_ = 0, b_ = 0, c_ = 0, d_ = 0, x_ = 0;
};

} // namespace quill::ace
