// Feeds outside bytes, as a RAR archive, to the archive layer: the listing, then the extraction
// of every entry into a private folder. It must end with one outcome per entry, write nothing
// outside the destination, and leave nothing behind once the folder is removed.

#include "archive/kinds.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "rar_extract: %s\n", what);
        std::abort();
    }
}

// Answers one password, so the encrypted paths run too.
class Answering : public quill::archive::Observer
{
public:
    std::optional<std::string> askPassword(const std::string&) override { return std::string("password"); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string pattern = (fs::temp_directory_path() / "quill-fuzz-rar-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make a private folder");
    const fs::path root(pattern);
    const fs::path archivePath = root / "in.rar";
    const fs::path out = root / "out";
    fs::create_directory(out);
    {
        std::ofstream f(archivePath, std::ios::binary);
        if (size)
            f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }

    auto archive = quill::archive::OpenRar(archivePath.string());
    Answering observer;
    const quill::archive::Listing listing = archive->list(observer);
    quill::archive::ExtractOptions options;
    options.destination = out.string();
    const quill::archive::Report report = archive->extract({}, options, observer);
    // Every listed entry that is not a continued piece has its outcome (a walk cut short adds one
    // for the rest of the archive).
    size_t listed = 0;
    for (const quill::archive::Row& r : listing.rows)
        listed += (r.flags & quill::archive::RowSplitBefore) ? 0 : 1;
    check(report.total() >= listed || !report.error.empty(), "an entry has no outcome");

    // Nothing beside the archive and the destination.
    for (const fs::directory_entry& e : fs::directory_iterator(root))
        check(e.path() == archivePath || e.path() == out, "a file was written outside the destination");
    std::error_code ec;
    fs::remove_all(root, ec); // removes links as links
    check(!fs::exists(fs::symlink_status(root)), "the private folder stayed");
    return 0;
}
