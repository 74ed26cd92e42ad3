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

// The state of the picture coder between pixels: what a reader and a writer both follow.
class PictureModel
{
public:
    struct Context {
        int used = 0;
        int predictor = 0;
        int average = 4;
        int errors[4] = { 0, 0, 0, 0 };
    };

    PictureModel();
    void start(size_t width, size_t planes);
    size_t width() const { return width_; }
    size_t planes() const { return planes_; }

    // One line: each plane (predictor 0 for the first, 0 to 2 for the others), each of its
    // columns: enter, the Golomb-Rice width of the error, the error, the byte out.
    void beginLine();
    void beginPlane(size_t plane, int predictor);
    Context& enter(size_t col);
    unsigned errorWidth(Context& c);
    // The error that yields the byte wanted at col (for writers).
    int64_t errorFor(const Context& c, size_t col, uint8_t wanted) const;
    void take(Context& c, size_t col, int64_t epsilon);
    const std::vector<uint8_t>& endLine();

private:
    int predictWith(int predictor) const;
    int before(size_t col) const { return data_[col == 0 ? data_.size() - 1 : col - 1]; }

    std::array<uint8_t, 256> difWidth_ {};
    std::array<int, 511> quant_ {};
    size_t width_ = 0;
    size_t planes_ = 0;
    size_t plane_ = 0;
    int predictor_ = 0;
    std::vector<uint8_t> last_;
    std::vector<uint8_t> data_;
    std::vector<Context> models_; // two models of NumContexts contexts
    int a_ = 0, b_ = 0, c_ = 0, d_ = 0, x_ = 0;
};

class PictureDecoder
{
public:
    enum class Stop { Full, Mode, Corrupt };
    // Reads the image's width and planes and starts afresh. maxWidth bounds the line kept.
    bool start(BitReader& bits, uint64_t maxWidth);
    // Decodes up to want bytes into out; stops early at a mode switch.
    Stop produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& next);

private:
    bool line(BitReader& bits);

    PictureModel model_;
    const std::vector<uint8_t>* line_ = nullptr;
    size_t leftPos_ = 0; // bytes of the last line not yet handed out
    size_t leftEnd_ = 0;
};

} // namespace quill::ace
