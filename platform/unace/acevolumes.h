#pragma once
// The volumes of an ACE archive: one file, or a set name.ace, name.c00, name.c01, ... whose
// later volumes are looked up only beside the first, by that naming alone. An entry may span
// volumes: its packed data is then the run of its segments, read as one stream.

#include "platform/unace/acebits.h"
#include "platform/unace/aceheaders.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quill::ace
{

struct Volume {
    std::string path;
    std::FILE* file = nullptr;
    uint64_t size = 0;
    std::unique_ptr<HeaderReader> reader;
    MainHeader main;

    Volume() = default;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    ~Volume();
};

enum class OpenVolume { Ok, Missing, NotArchive };

// Opens a regular file for reading without ever blocking (a FIFO or a device is refused before
// it is opened). nullptr with errno set when it is not a regular file or cannot be read.
std::FILE* OpenRegularFile(const std::string& path, uint64_t* size);

// Opens path as a volume and reads its main header.
OpenVolume OpenAceVolume(const std::string& path, Volume& volume);

// The name of the volume after the one at path: name.ace gives name.c00, name.c07 gives
// name.c08. The lower-case form first, then the upper-case one.
std::vector<std::string> NextVolumeNames(const std::string& path);

// A piece of an entry's packed data in one volume.
struct Segment {
    size_t volume = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The packed bytes of one entry across its segments, read in large pieces.
class SegmentSource : public ByteSource
{
public:
    SegmentSource(const std::vector<std::unique_ptr<Volume>>& volumes, const std::vector<Segment>& segments)
        : volumes_(volumes)
        , segments_(segments)
    {
    }
    size_t read(uint8_t* data, size_t size) override;

private:
    const std::vector<std::unique_ptr<Volume>>& volumes_;
    const std::vector<Segment>& segments_;
    size_t index_ = 0;
    uint64_t done_ = 0; // bytes read of the current segment
};

} // namespace quill::ace
