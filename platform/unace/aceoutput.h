#pragma once
// The decoder's way out: bytes handed to the caller's sink in large pieces.

#include "platform/unace/acedecoder.h"

#include <algorithm>

namespace quill::ace
{

constexpr size_t ChunkSize = 64 * 1024;

class Decoder::Output
{
public:
    explicit Output(const Sink& sink)
        : sink_(sink)
    {
    }
    bool put(const uint8_t* data, size_t size) { return size == 0 || sink_(data, size); }
    bool flush() { return true; }

private:
    const Sink& sink_;
};

} // namespace quill::ace
