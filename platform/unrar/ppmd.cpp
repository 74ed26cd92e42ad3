#include "platform/unrar/ppmd.h"

namespace quill::rar
{

struct PpmdDecoder::Model {
};

PpmdDecoder::PpmdDecoder() = default;
PpmdDecoder::~PpmdDecoder() = default;

bool PpmdDecoder::startBlock(ByteSource&, int&)
{
    return false;
}

int PpmdDecoder::decodeChar()
{
    return -1;
}

void PpmdDecoder::reset()
{
    m_.reset();
}

} // namespace quill::rar
