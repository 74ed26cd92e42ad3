#include "builders/extractor/extraction.h"

#include "builders/he4/compactlayout.h"
#include "builders/he4/he4.h"
#include "common/error.h"
#include "common/safepath.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace extractor
{

std::string ExtractFilePath(const std::string& path)
{
    // Only "/" separates: a backslash may stand in the program's own name.
    const size_t at = path.rfind('/');
    if (at == std::string::npos)
        return {};
    return at == 0 ? std::string("/") : path.substr(0, at); // the root keeps its separator
}

std::string FormatPath(const std::string& path)
{
    if (path.find_first_not_of(' ') == std::string::npos)
        return {};
    return path.back() == '/' ? path : path + '/';
}

Extracted ReadCompactProgram(std::span<const uint8_t> program)
{
    const std::optional<quill::compact::Parts> parts = quill::compact::FindParts(program);
    if (!parts)
        throw quill::Error(quill::err::InvalidCall, Source, "No packed file was found in this program.");
    const std::string name(parts->name.begin(), parts->name.end());
    // The name comes from the file: it must name one file of the program's own folder.
    const std::optional<quill::SafeName> safe = quill::SplitSafeName(name);
    if (!safe || safe->isFolder || safe->parts.size() != 1)
        throw quill::Error(quill::err::BadFileName, Source, "The packed file name is not valid.");
    Extracted out;
    out.name = name;
    out.content = quill::he4::DecompressHuffman(parts->payload);
    return out;
}

std::string ExtractCompact(const std::string& ownPath)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ownPath, ec))
        throw quill::Error(quill::err::FileNotFound, Source, "Cannot find this program's file: " + ownPath);
    std::ifstream in(ownPath, std::ios::binary);
    std::vector<uint8_t> program;
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size >= 0) {
            program.resize(size_t(size));
            in.read(reinterpret_cast<char*>(program.data()), std::streamsize(size));
        }
    }
    if (!in || in.gcount() != std::streamsize(program.size()))
        throw quill::Error(quill::err::PathFileAccess, Source, "Cannot read this program's file: " + ownPath);

    Extracted file = ReadCompactProgram(program);
    program = {};
    const std::string folder = FormatPath(ExtractFilePath(ownPath));
    std::string why;
    std::unique_ptr<quill::SafeOutputFile> out
        = quill::SafeOutputFile::Create(folder.empty() ? "." : folder, { file.name }, &why);
    // A full disk is told with the system's reason.
    bool written = out && out->write(file.content.data(), file.content.size());
    if (out && !written)
        why = out->writeError();
    else if (written)
        written = out->commit(true, &why);
    if (!written)
        throw quill::Error(quill::err::PathFileAccess, Source, "Cannot write " + folder + file.name + ": " + why);
    return folder + file.name;
}

} // namespace extractor
