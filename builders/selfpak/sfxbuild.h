#pragma once
// The build that both trailer builders share: every source file is encoded into a payload (in a
// private temporary folder that is always removed), then the stub, the trailer and the payloads are
// written to a temporary file beside the output, which is renamed into place once complete and
// made executable. Plain C++: the windows call it and the tests run it without one.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quill
{

struct SfxSourceFile {
    std::string path; // the file to pack
    std::string storedName; // the name the stub writes it under (no folder)
};

// The status lines of a build; each builder words them its own way.
struct SfxBuildTexts {
    std::string compressing = "Compression de "; // + source, before it is read
    std::string compressed = " a été compressé avec succès."; // source +
    std::string adding = "Ajout de "; // + source + "...", while its payload is copied
    std::string built = " a été crée avec succès !"; // output +, once it is in place
};

// What the build reports while it runs; every function may be left empty.
struct SfxBuildObserver {
    std::function<void(const std::string& text)> status; // the status line (UTF-8)
    std::function<void()> yield; // once per source file, before reading it
    std::function<void(uint64_t maximum)> progressShow; // copying one payload starts
    std::function<void(uint64_t value)> progress; // bytes of that payload copied so far
    std::function<void()> progressHide;
    SfxBuildTexts texts;
};

struct SfxBuildResult {
    uint64_t totalSize = 0; // the source files' sizes added up
    uint64_t outputLength = 0; // the finished program's length
};

// Builds outputPath from the stub program at stubPath and the files, in order. Throws
// quill::Error (source "Selfpak") on any failure; the output is then untouched and no temporary
// file remains. A stored name that the stubs would refuse (empty, ".", "..", holding "/", "\",
// NUL, CR or LF) and more than 32767 files are refused before any work.
SfxBuildResult SfxBuild(const std::vector<SfxSourceFile>& files, const std::string& stubPath,
    const std::string& outputPath, const SfxBuildObserver& observer = {});

} // namespace quill
