// Lists, extracts, adds to and deletes from arbitrary bytes through the archive layer, as the
// windows do. Whatever the bytes hold: every entry asked for gets exactly one outcome, nothing
// appears outside the destination, a write either keeps every listed entry or leaves the bytes
// as they were, and the work folder goes when the run ends.

#include "archive/archive.h"
#include "fuzz/workfolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace quill::archive;

namespace
{

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_archive_zip: %s\n", what);
        std::abort();
    }
}

const fs::path& workFolder()
{
    return quillfuzz::WorkFolder("archivezip");
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, int> namesOf(const Listing& listing)
{
    std::map<std::string, int> names;
    for (const Row& row : listing.rows)
        ++names[row.name];
    return names;
}

// Every name of before is still listed, as many times (the added file may replace one of its
// own name).
void keeps(const std::map<std::string, int>& before, const std::map<std::string, int>& after, const std::string& added)
{
    for (const auto& [name, count] : before) {
        const auto it = after.find(name);
        check(it != after.end() || name == added, "an entry listed before the write is gone");
        if (it != after.end() && name != added)
            check(it->second >= count, "an entry listed before the write is gone");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& work = workFolder();
    const fs::path archive = work / "in.zip";
    const fs::path dest = work / "dest";
    const fs::path file = work / "added.txt";
    fs::remove_all(dest);
    fs::create_directory(dest);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out << bytes;
        std::ofstream add(file, std::ios::binary | std::ios::trunc);
        add << "added";
    }

    Observer observer;
    {
        std::unique_ptr<OpenArchive> open = Open(Kind::Zip, archive.string());
        check(open != nullptr, "no ZIP kind");
        const Listing listing = open->list(observer);
        ExtractOptions options;
        options.destination = dest.string();
        options.overwrite = true;
        const Report all = open->extract({}, options, observer);
        check(all.total() == listing.rows.size() || !all.error.empty(), "an entry without an outcome");
        // The selected rows: the last, then the first twice and one past the end.
        std::vector<uint32_t> chosen;
        if (!listing.rows.empty())
            chosen = { listing.rows.back().index, listing.rows.front().index, listing.rows.front().index };
        chosen.push_back(static_cast<uint32_t>(listing.rows.size()));
        options.overwrite = false;
        options.usePaths = false;
        const Report some = open->extract(chosen, options, observer);
        check(some.total() == chosen.size() || !some.error.empty(), "an entry without an outcome");
    }

    for (int step = 0; step < 2; ++step) {
        std::unique_ptr<OpenArchive> open = Open(Kind::Zip, archive.string());
        const Listing before = open->list(observer);
        const std::string old = readAll(archive);
        Report report;
        if (step == 0)
            report = open->add({ file.string() }, AddOptions {}, observer);
        else if (!before.rows.empty())
            report = open->remove({ before.rows.front().index }, observer);
        else
            continue;
        if (!report.error.empty()) {
            check(readAll(archive) == old, "a refused write changed the archive");
            continue;
        }
        std::unique_ptr<OpenArchive> again = Open(Kind::Zip, archive.string());
        auto names = namesOf(before);
        if (step == 1 && --names[before.rows.front().name] == 0)
            names.erase(before.rows.front().name);
        keeps(names, namesOf(again->list(observer)), step == 0 ? "added.txt" : std::string());
    }

    for (const auto& e : fs::directory_iterator(work))
        check(e.path() == archive || e.path() == dest || e.path() == file, "a file outside the destination");
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        check(!e.is_symlink(), "a link was written");
        check(e.path().filename().string().find(".part-") == std::string::npos, "a temporary file was left");
    }
    fs::remove_all(dest);
    return 0;
}
