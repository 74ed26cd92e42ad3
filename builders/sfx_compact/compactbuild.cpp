#include "builders/sfx_compact/compactbuild.h"

#include "builders/extractor/extraction.h"
#include "builders/he4/compactlayout.h"
#include "common/error.h"
#include "common/safepath.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quill::compact
{

namespace
{

const char* const kSource = "frmSFX";

[[noreturn]] void fail(long number, const std::string& text)
{
    throw Error(number, kSource, text);
}

std::vector<uint8_t> readWhole(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        fail(err::FileNotFound, "Fichier introuvable : " + path);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size >= 0) {
            bytes.resize(size_t(size));
            in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
        }
    }
    if (!in || in.gcount() != std::streamsize(bytes.size()))
        fail(err::PathFileAccess, "Erreur d'accès au chemin/fichier : " + path);
    return bytes;
}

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

// Reads back what the temporary file holds.
std::vector<uint8_t> readBack(int fd, size_t size)
{
    std::vector<uint8_t> bytes(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size - done, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        done += size_t(got);
    }
    return bytes;
}

} // namespace

// Only "/" separates: a backslash is an ordinary character of a file name on this system.
std::string GetFileName(const std::string& path)
{
    const size_t at = path.rfind('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string GetFolderName(const std::string& path)
{
    const size_t at = path.rfind('/');
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string FolderWithBackslash(const std::string& path)
{
    if (path.find_first_not_of(' ') == std::string::npos)
        return {};
    return path.back() == '/' ? path : path + '/';
}

std::string TrimExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot + 1);
}

std::string CompactOutputPath(const std::string& source)
{
    // The root folder is "" before its separator: keep it as "/".
    const std::string folder = GetFolderName(source);
    return (folder.empty() ? std::string("/") : FolderWithBackslash(folder)) + "SFX_"
        + TrimExtension(GetFileName(source)) + "exe";
}

void EnsureExtractorFile(const std::string& path, std::span<const uint8_t> embedded)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) == embedded.size() && !ec) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> now(embedded.size());
        if (in.read(now.data(), std::streamsize(now.size()))
            && std::memcmp(now.data(), embedded.data(), now.size()) == 0)
            return;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    std::string why;
    std::unique_ptr<SafeOutputFile> out = SafeOutputFile::CreateAt(path, &why);
    if (!out)
        fail(err::PathFileAccess, "Erreur d'accès au chemin/fichier : " + path + " (" + why + ")");
    out->write(embedded.data(), embedded.size());
    out->setPermissions(0755 & ~currentUmask());
    if (!out->commit(true, &why))
        fail(err::PathFileAccess, "Erreur d'accès au chemin/fichier : " + why);
}

CompactBuildResult CompactSfxBuild(
    const std::string& source, const std::string& extractorPath, std::span<const uint8_t> embedded)
{
    const std::string name = GetFileName(source);
    if (GetFolderName(source).empty() && (source.empty() || (source[0] != '/')))
        fail(err::BadFileName, "Le chemin du fichier doit comprendre son dossier : " + source);
    if (name.find('.') == std::string::npos)
        fail(err::BadFileName, "Le nom du fichier n'a pas d'extension : " + name);
    // The extractor writes the file under this name into its own folder: a name it would refuse,
    // or one holding a tag of the layout, would give a program that cannot give the file back.
    const std::optional<SafeName> safe = SplitSafeName(name);
    bool holdsTag = false;
    for (const std::string& tag : { NameOpen(), NameClose(), DataOpen(), DataClose() })
        holdsTag = holdsTag || name.find(tag) != std::string::npos;
    if (!safe || safe->isFolder || safe->parts.size() != 1 || holdsTag)
        fail(err::BadFileName, "Ce nom de fichier ne peut pas être enregistré dans le programme : " + name);

    const std::string output = CompactOutputPath(source);
    std::error_code ec;

    EnsureExtractorFile(extractorPath, embedded);
    const std::vector<uint8_t> extractor = readWhole(extractorPath);
    // Another process may have changed it since: only this program's own extractor goes in.
    if (!std::equal(extractor.begin(), extractor.end(), embedded.begin(), embedded.end()))
        fail(err::PathFileAccess, "Le fichier " + extractorPath + " ne correspond pas à l'extracteur de ce programme");
    std::vector<uint8_t> data = readWhole(source);
    if (data.empty())
        fail(err::InvalidCall, "Le fichier est vide : " + source);
    const std::vector<uint8_t> original = data;

    CompactBuildResult result;
    result.status = he4::CompressHuffman(data);
    if (result.status != he4::CompressStatus::Ok)
        return result;

    std::string why;
    std::unique_ptr<SafeOutputFile> out = SafeOutputFile::CreateAt(output, &why);
    if (!out)
        fail(err::PathFileAccess, "Erreur d'accès au chemin/fichier : " + output + " (" + why + ")");
    const std::string head = NameOpen() + name + NameClose() + DataOpen();
    const std::string tail = DataClose();
    const bool written = out->write(extractor.data(), extractor.size()) && out->write(head.data(), head.size())
        && out->write(data.data(), data.size()) && out->write(tail.data(), tail.size());
    if (!written)
        fail(err::PathFileAccess, "Erreur d'accès au chemin/fichier : " + output + " (" + out->writeError() + ")");

    // The source goes away below: the program must give it back, byte for byte, as written on disk.
    const size_t length = extractor.size() + head.size() + data.size() + tail.size();
    data = {};
    bool verified = false;
    {
        const std::vector<uint8_t> back = readBack(out->fd(), length);
        if (back.size() == length && std::equal(embedded.begin(), embedded.end(), back.begin())) {
            try {
                // The whole file, as the extractor reads it: its own bytes must hold no tag either.
                const extractor::Extracted again = extractor::ReadCompactProgram(back);
                verified = again.name == name && again.content == original;
            } catch (const Error&) {
                verified = false;
            }
        }
    }
    if (!verified)
        fail(err::PathFileAccess, "La vérification du programme créé a échoué : " + output);

    // A program: runnable by whoever may read it, as the user's file mode mask allows.
    out->setPermissions(0777 & ~currentUmask());
    if (!out->commit(true, &why))
        fail(err::PathFileAccess, "Erreur d'accès au chemin/fichier : " + output + " (" + why + ")");
    result.output = output;

    if (!std::filesystem::remove(source, ec) || ec)
        fail(err::PermissionDenied,
            "Le programme " + output + " a été créé, mais le fichier source n'a pas pu être supprimé : " + source);
    return result;
}

} // namespace quill::compact
