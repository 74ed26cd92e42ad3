// Extracts and deletes through the control and the libzip engine on arbitrary bytes. Whatever the
// archive holds, nothing may appear outside the destination, no link may be written, and no
// temporary file may stay behind.

#include "common/error.h"
#include "control/quillbox.h"
#include "fuzz/workfolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

const fs::path& workFolder()
{
    return quillfuzz::WorkFolder("zipops");
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_zip_ops: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& work = workFolder();
    const fs::path archive = work / "in.zip";
    const fs::path dest = work / "dest";
    fs::remove_all(dest);
    fs::create_directory(dest);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const QString archiveName = QString::fromStdString(archive.string());
    const QString destName = QString::fromStdString(dest.string());
    try {
        Quillbox box;
        box.setFilename(archiveName);
        box.Extract({ QStringLiteral("*") }, zipDefault, true, true, destName);
        box.Extract({ QStringLiteral("*") }, static_cast<ZipAction>(-1), false, false, destName);
        // Again through views of the directory, as a very large archive is read.
        const std::unique_ptr<quill::ZipEngine> viewing = quill::CreateLibzipEngine(0);
        box.setEngine(viewing.get());
        box.Extract({ QStringLiteral("*") }, zipDefault, true, true, destName);
        box.setEngine(nullptr);
        if (box.GetEntryNum() > 0)
            box.DeleteEntries({ box.GetEntryNum() });
        box.Delete({ QStringLiteral("*.*") });
    } catch (const quill::Error&) {
    }

    for (const auto& e : fs::directory_iterator(work))
        check(e.path() == archive || e.path() == dest, "a file outside the destination");
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        check(!e.is_symlink(), "a link was written");
        check(e.path().filename().string().find(".part-") == std::string::npos, "a temporary file was left");
    }
    fs::remove_all(dest);
    return 0;
}
