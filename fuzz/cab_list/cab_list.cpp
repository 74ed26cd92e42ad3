// Lists a cabinet from memory, checks every name as an extraction would, and decompresses the
// files into nothing, with a budget so a tiny input cannot ask for gigabytes. Then extracts the
// files for real into a private folder and checks what is left on disk: nothing beside that
// folder, no temporary file, and only whole files (each as long as a file of that name claims).

#include "common/safepath.h"
#include "platform/cabinet/cabreader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ftw.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// <temp>/quill-fuzz-cab-XXXXXX/out: the extraction goes into out, so that anything written
// beside it shows.
struct Jail {
    std::string root;
    std::string out;
};

const Jail& jail()
{
    // Never destroyed: the exit handler below still needs it.
    static const Jail& j = *[] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/quill-fuzz-cab-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            std::abort();
        auto made = new Jail { buf.data(), std::string(buf.data()) + "/out" };
        if (mkdir(made->out.c_str(), 0700) != 0)
            std::abort();
        std::atexit([] {
            nftw(
                jail().root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
        });
        return made;
    }();
    return j;
}

std::vector<std::pair<std::string, struct stat>> found;

int collect(const char* path, const struct stat* st, int, FTW*)
{
    found.emplace_back(path, *st);
    return 0;
}

void fail(const char* what, const std::string& path)
{
    std::fprintf(stderr, "cab_list: %s: %s\n", what, path.c_str());
    std::abort();
}

// Extracts every file whose declared size fits the budget, then checks and empties the folder.
void extractAndCheck(quill::cab::CabReader& reader)
{
    const Jail& j = jail();
    std::vector<size_t> chosen;
    std::map<std::string, std::set<uint64_t>> sizes; // relative name -> sizes claimed for it
    uint64_t budget = uint64_t(8) << 20;
    for (size_t i = 0; i < reader.entries().size() && chosen.size() < 64; ++i) {
        const auto& e = reader.entries()[i];
        if (e.size > budget)
            continue;
        budget -= e.size;
        chosen.push_back(i);
        if (auto name = quill::SplitSafeName(e.displayName); name && !name->isFolder) {
            std::string rel;
            for (const auto& part : name->parts)
                rel += (rel.empty() ? "" : "/") + part;
            sizes[rel].insert(e.size);
        }
    }
    std::string why;
    (void)reader.extractToFolder(chosen, j.out, &why);

    found.clear();
    nftw(j.root.c_str(), collect, 16, FTW_PHYS);
    for (const auto& [path, st] : found) {
        if (path == j.root || path == j.out)
            continue;
        if (path.compare(0, j.out.size() + 1, j.out + "/") != 0)
            fail("written outside the destination", path);
        const std::string rel = path.substr(j.out.size() + 1);
        if (S_ISDIR(st.st_mode))
            continue;
        if (!S_ISREG(st.st_mode))
            fail("not a plain file", path);
        if (rel.find(".part-") != std::string::npos)
            fail("temporary file left", path);
        auto it = sizes.find(rel);
        if (it == sizes.end())
            fail("file of no entry", path);
        if (!it->second.count(static_cast<uint64_t>(st.st_size)))
            fail("partial file", path);
    }
    // Empty the destination for the next input (deepest first, links not followed).
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (it->first != j.root && it->first != j.out)
            remove(it->first.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quill::cab::CabReader reader;
    std::string why;
    if (!reader.openMemory(data, size, &why))
        return 0;
    uint64_t budget = uint64_t(16) << 20;
    size_t attempts = 0;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const auto& e = reader.entries()[i];
        (void)quill::SplitSafeName(e.displayName);
        if (budget == 0 || ++attempts > 64)
            continue;
        reader.extract(
            i,
            [&budget](const uint8_t*, size_t n) {
                if (n > budget) {
                    budget = 0;
                    return false;
                }
                budget -= n;
                return true;
            },
            &why);
    }
    extractAndCheck(reader);
    return 0;
}
