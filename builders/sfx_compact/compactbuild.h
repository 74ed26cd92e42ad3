#pragma once
// The compact self-extracting build: one file becomes the extractor program followed by
//   "<BFN>" name "</BFN><BFD>" HE4 stream "</BFD>"
// written beside the source as "SFX_" + the name cut after its last dot + "exe". The program is
// written to a temporary file, read back and decoded with the extractor's own reader before it is
// renamed into place; only then is the source removed. Plain C++: the form calls it and the tests
// run it without one.

#include "builders/he4/he4.h"

#include <cstdint>
#include <span>
#include <string>

namespace quill::compact
{

// Path helpers of the form ("/" and "\" both separate).
std::string GetFileName(const std::string& path); // after the last separator; the whole path without one
std::string GetFolderName(const std::string& path); // before the last separator
std::string FolderWithBackslash(const std::string& path); // one trailing "/"; blank gives nothing
std::string TrimExtension(const std::string& name); // cut after the last dot, the dot kept

// Where the build writes the program for a source path: folder + "SFX_" + TrimExtension(name) + "exe".
std::string CompactOutputPath(const std::string& source);

// Writes the extractor file from the embedded program when it is missing or differs from it (an
// older version, a cut copy): its folder is created when missing, and the file appears whole or
// not at all. A file that already holds exactly the embedded bytes is left untouched.
// Throws quill::Error.
void EnsureExtractorFile(const std::string& path, std::span<const uint8_t> embedded);

struct CompactBuildResult {
    he4::CompressStatus status = he4::CompressStatus::Ok; // a compressor failure: nothing written
    std::string output; // the program written
};

// Builds the program for source with the extractor file at extractorPath (brought in line with
// embedded first), then removes source. The program written must hold exactly the embedded
// extractor and give the source back, as read from disk, before the source goes.
// Refuses, before writing anything, a source that is empty, not a regular file, named without a
// folder or without a dot, or whose name the extractor would refuse. Throws quill::Error (source
// "frmSFX") on any failure: the source is then kept and no partial program remains.
CompactBuildResult CompactSfxBuild(
    const std::string& source, const std::string& extractorPath, std::span<const uint8_t> embedded);

} // namespace quill::compact
