#include "builders/selfpak/sfxbuild.h"

#include "builders/huffman_encode.h"
#include "common/error.h"
#include "common/safepath.h"
#include "common/sfxlayout.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quill
{

namespace
{

const char* const kSource = "Selfpak";
constexpr size_t kCopyChunk = 5000;

[[noreturn]] void failAccess(const std::string& what)
{
    throw Error(err::PathFileAccess, kSource, "Erreur d'accès au chemin/fichier : " + what);
}

// A folder of this user only (mode 0700) below the system's temporary folder, removed with all it
// holds when the build ends, whichever way it ends.
class PrivateFolder
{
public:
    PrivateFolder()
    {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            failAccess("dossier temporaire (" + ec.message() + ")");
        // The pid in the name lets the next start of the program remove the folder of a build that
        // was killed, as soon as this process is gone.
        std::string pattern = (base / ("quillpak-sfx-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            failAccess(pattern + " (" + std::strerror(errno) + ")");
        path_ = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The process's file mode mask, read without changing it.
unsigned currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    return 022;
}

void report(const std::function<void(const std::string&)>& f, const std::string& text)
{
    if (f)
        f(text);
}

// Encodes one source into the payload file; returns the source's size.
uint64_t encodeSource(const std::string& source, const std::filesystem::path& payload)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
        throw Error(err::FileNotFound, kSource, "Fichier introuvable : " + source);
    std::ifstream in(source, std::ios::binary);
    if (!in)
        failAccess(source);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in)
        failAccess(source);

    errno = 0;
    std::ofstream out(payload, std::ios::binary | std::ios::trunc);
    if (!out)
        failAccess(payload.string() + (errno ? " (" + std::string(std::strerror(errno)) + ")" : std::string()));
    HuffmanEncodeStream(in, out, false);
    out.close();
    // The stream keeps no reason of its own; the last system call's is the one that failed.
    if (!out)
        failAccess(payload.string() + (errno ? " (" + std::string(std::strerror(errno)) + ")" : std::string()));
    return static_cast<uint64_t>(size);
}

// Copies the file at from to the end of out, in chunks, reporting the bytes copied before each.
void append(SafeOutputFile& out, const std::string& from, uint64_t expected, const std::string& outputPath,
    const std::function<void(uint64_t)>& progress)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        failAccess(from);
    std::vector<char> buf(kCopyChunk);
    uint64_t done = 0;
    for (;;) {
        if (progress)
            progress(done);
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        if (in.bad())
            failAccess(from);
        if (got == 0)
            break;
        if (!out.write(buf.data(), got))
            failAccess(outputPath + " (" + out.writeError() + ")");
        done += got;
    }
    // The size line was written from this length: the two must agree.
    if (done != expected)
        failAccess(from + " (taille modifiée pendant la création)");
}

} // namespace

SfxBuildResult SfxBuild(const std::vector<SfxSourceFile>& files, const std::string& stubPath,
    const std::string& outputPath, const SfxBuildObserver& observer)
{
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const SfxSourceFile& f : files)
        names.push_back(f.storedName);
    // Checks the names and the count now, before anything is read or written.
    SfxWriteTrailer(names, std::vector<uint64_t>(names.size(), 0));

    PrivateFolder temp;
    SfxBuildResult result;
    std::vector<std::string> payloads;
    std::vector<uint64_t> sizes;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& source = files[i].path;
        report(observer.status, observer.texts.compressing + source);
        if (observer.yield)
            observer.yield();
        const std::filesystem::path payload = temp.path() / ("payload-" + std::to_string(i + 1));
        result.totalSize += encodeSource(source, payload);
        report(observer.status, source + observer.texts.compressed);
        std::error_code ec;
        const uint64_t length = std::filesystem::file_size(payload, ec);
        if (ec)
            failAccess(payload.string());
        payloads.push_back(payload.string());
        sizes.push_back(length);
    }
    const std::string trailer = SfxWriteTrailer(names, sizes);

    std::error_code ec;
    if (!std::filesystem::is_regular_file(stubPath, ec))
        throw Error(err::FileNotFound, kSource, "Fichier introuvable : " + stubPath);
    std::string why;
    std::unique_ptr<SafeOutputFile> out = SafeOutputFile::CreateAt(outputPath, &why);
    if (!out)
        failAccess(outputPath + " (" + why + ")");
    const uint64_t stubLength = std::filesystem::file_size(stubPath, ec);
    if (ec)
        failAccess(stubPath);
    append(*out, stubPath, stubLength, outputPath, nullptr);
    if (!out->write(trailer.data(), trailer.size()))
        failAccess(outputPath + " (" + out->writeError() + ")");
    result.outputLength = stubLength + trailer.size();

    for (size_t i = 0; i < payloads.size(); ++i) {
        if (observer.progressShow)
            observer.progressShow(sizes[i]);
        report(observer.status, observer.texts.adding + files[i].path + "...");
        append(*out, payloads[i], sizes[i], outputPath, observer.progress);
        result.outputLength += sizes[i];
    }
    if (observer.progressHide)
        observer.progressHide();

    // A program: runnable by whoever may read it, as the user's file mode mask allows.
    out->setPermissions(0777 & ~currentUmask());
    if (!out->commit(true, &why))
        failAccess(outputPath + " (" + why + ")");
    report(observer.status, outputPath + observer.texts.built);
    return result;
}

} // namespace quill
