// Reads the central directory of arbitrary bytes and rewrites the archive without every other
// entry and with one entry more. A rewrite either fails with a reason, writing nothing, or makes
// an archive whose directory reads back with the kept entries, in order, and the new one.

#include "fuzz/workfolder.h"
#include "platform/zipit/rewrite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_zip_rewrite: %s\n", what);
        std::abort();
    }
}

// The stored names of the directory's records and where their local headers stand, in directory
// order; false when they cannot be read.
bool namesOf(
    int fd, const quill::RawCentral& central, std::vector<std::string>& names, std::vector<uint64_t>* offsets = nullptr)
{
    std::string why;
    return quill::WalkRawCentral(
        fd, central,
        [&](const quill::RawRecord& r) {
            names.emplace_back(r.name());
            if (offsets)
                offsets->push_back(r.localOffset);
            return true;
        },
        &why);
}

// Where the rewrite says the header at offset went.
uint64_t movedBy(const std::vector<std::pair<uint64_t, uint64_t>>& runs, uint64_t offset)
{
    check(!runs.empty() && runs.front().first <= offset, "a kept entry lies in no run of the layout");
    return quill::MovedOffset(runs, offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& work = quillfuzz::WorkFolder("ziprewrite");
    const fs::path archive = work / "in.zip";
    const fs::path output = work / "out.zip";
    const fs::path payload = work / "payload";
    fs::remove(output);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        std::ofstream p(payload, std::ios::binary | std::ios::trunc);
        p << "nouveau";
    }
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    const int dataFd = ::open(payload.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0 && dataFd >= 0, "cannot open the inputs");
    quill::RawCentral central;
    std::string why;
    std::vector<std::string> names;
    std::vector<uint64_t> offsets;
    if (quill::ReadRawCentral(fd, size, central, &why) && namesOf(fd, central, names, &offsets)) {
        quill::RewritePlan plan;
        const size_t n = central.count();
        check(names.size() == n, "the directory read again has other records");
        plan.drop.resize(n);
        std::vector<std::string> kept;
        std::vector<uint64_t> keptOffsets;
        for (size_t i = 0; i < n; ++i) {
            plan.drop[i] = i % 2 == 1;
            if (!plan.drop[i])
                kept.push_back(names[i]), keptOffsets.push_back(offsets[i]);
        }
        quill::NewEntry e;
        e.name = "nouveau.txt";
        e.size = e.compressedSize = 7;
        e.dataFd = dataFd;
        plan.entries.push_back(e);
        quill::RewriteLayout layout;
        if (quill::RewriteArchive(fd, central, plan, output.string(), &why, &layout)) {
            const int back = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {
            };
            check(back >= 0 && ::fstat(back, &st) == 0, "the rewritten archive is missing");
            quill::RawCentral again;
            std::vector<std::string> written;
            std::vector<uint64_t> writtenOffsets;
            check(quill::ReadRawCentral(back, static_cast<uint64_t>(st.st_size), again, &why)
                    && namesOf(back, again, written, &writtenOffsets),
                "the rewritten archive does not read back");
            check(written.size() == kept.size() + 1, "entries lost or added by the rewrite");
            check(layout.written.st_ino == st.st_ino && layout.written.st_size == st.st_size,
                "the layout tells of another file than the one written");
            for (size_t i = 0; i < kept.size(); ++i) {
                check(written[i] == kept[i], "a kept entry changed its name or place");
                check(movedBy(layout.runs, keptOffsets[i]) == writtenOffsets[i],
                    "the layout does not tell where a kept entry went");
            }
            check(written[kept.size()] == "nouveau.txt", "the new entry is missing");
            check(again.comment == central.comment, "the archive comment changed");
            ::close(back);
        } else {
            check(!why.empty(), "a failed rewrite gave no reason");
            check(!fs::exists(output), "a failed rewrite left a file");
        }
    }
    ::close(fd);
    ::close(dataFd);
    for (const auto& entry : fs::directory_iterator(work))
        check(entry.path() == archive || entry.path() == output || entry.path() == payload,
            "a temporary file was left behind");
    return 0;
}
