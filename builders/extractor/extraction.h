#pragma once
// The work of the compact extractor, without its window: read the program's own file, find the
// stored name and the payload behind the program, decode it and write the file into the program's
// folder. Plain C++, so the tests and the fuzz target run it directly.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace extractor
{

inline constexpr const char* Source = "Extractor";

// The part of a path before its last separator ("/" or "\"); nothing when it has none.
std::string ExtractFilePath(const std::string& path);
// A folder path with one trailing "/"; an empty or blank path gives nothing.
std::string FormatPath(const std::string& path);

struct Extracted {
    std::string name; // the stored name (one part, checked)
    std::vector<uint8_t> content;
};

// Finds and decodes the file a compact program carries. Throws quill::Error: the decoder's errors
// as they are, and a missing tag or a stored name that would leave the folder (a folder part, "..",
// empty) under source Extractor.
Extracted ReadCompactProgram(std::span<const uint8_t> program);

// Reads the program at ownPath and writes its file beside it, replacing any file of that name
// only once the whole file is decoded and checked. Returns the path written; throws quill::Error.
std::string ExtractCompact(const std::string& ownPath);

} // namespace extractor
