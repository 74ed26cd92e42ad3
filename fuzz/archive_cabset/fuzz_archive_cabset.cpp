// A cabinet set from arbitrary bytes: the first byte says where the bytes are cut into a first
// and a second volume, written side by side; the first is listed and extracted through the
// archive layer. Every entry asked for gets one outcome, nothing appears outside the destination,
// and the work folder goes when the run ends.

#include "archive/archive.h"
#include "fuzz/workfolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quill::archive;

namespace
{

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_archive_cabset: %s\n", what);
        std::abort();
    }
}

const fs::path& workFolder()
{
    return quillfuzz::WorkFolder("cabset");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const fs::path& work = workFolder();
    const fs::path first = work / "set1.cab";
    const fs::path second = work / "set2.cab";
    const fs::path dest = work / "dest";
    fs::remove_all(dest);
    fs::create_directory(dest);
    const size_t body = size - 1;
    const size_t cut = data[0] == 0 ? body : std::min(body, body * data[0] / 255);
    {
        std::ofstream a(first, std::ios::binary | std::ios::trunc);
        a.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(cut));
        std::ofstream b(second, std::ios::binary | std::ios::trunc);
        b.write(reinterpret_cast<const char*>(data + 1 + cut), static_cast<std::streamsize>(body - cut));
    }
    Observer observer;
    std::unique_ptr<OpenArchive> open = Open(Kind::Cab, first.string());
    check(open != nullptr, "no cabinet kind");
    const Listing listing = open->list(observer);
    ExtractOptions options;
    options.destination = dest.string();
    const Report report = open->extract({}, options, observer);
    check(report.total() == listing.rows.size() || !report.error.empty(), "an entry without an outcome");
    // Twice: the second run finds every file it wrote already there and keeps it. Entries done are
    // counted, not listed: those the first run listed were not done.
    const Report again = open->extract({}, options, observer);
    if (report.error.empty() && again.error.empty() && again.total() == report.total()) {
        std::vector<bool> listedFirst(listing.rows.size(), false), listedAgain(listing.rows.size(), false);
        for (const EntryResult& r : report.results)
            if (r.index < listedFirst.size())
                listedFirst[r.index] = true;
        for (const EntryResult& r : again.results)
            if (r.index < listedAgain.size())
                listedAgain[r.index] = true;
        for (size_t i = 0; i < listing.rows.size(); ++i)
            check(listedFirst[i] || listedAgain[i], "an existing file was replaced");
    }

    for (const auto& e : fs::directory_iterator(work))
        check(e.path() == first || e.path() == second || e.path() == dest, "a file outside the destination");
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        check(!e.is_symlink(), "a link was written");
        check(e.path().filename().string().find(".part-") == std::string::npos, "a temporary file was left");
    }
    fs::remove_all(dest);
    return 0;
}
