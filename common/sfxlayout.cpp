#include "common/sfxlayout.h"

#include "common/error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill
{

namespace
{

constexpr size_t kChunk = 64 * 1024;

[[noreturn]] void failBad(const std::string& why, const char* source = SfxSourceName)
{
    throw Error(SfxBadTrailer, source, "Format de fichier incorrect : " + why);
}

[[noreturn]] void failPastEnd()
{
    throw Error(err::InputPastEnd, SfxSourceName, "Lecture au-delà de la fin du fichier");
}

// Decimal digits only; saturates at UINT64_MAX. False for an empty text or any other character.
bool parseDigits(std::string_view text, uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return true;
}

void appendLine(std::string& out, std::string_view text)
{
    out.append(text);
    // CR LF apart from the text: no literal of this program holds a marker between line ends.
    out.push_back('\r');
    out.push_back('\n');
}

} // namespace

bool SfxNameIsSafe(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/\\\r\n\0", 5)) == std::string_view::npos;
}

std::string SfxWriteTrailer(const std::vector<std::string>& names, const std::vector<uint64_t>& sizes)
{
    const char* const writer = "Selfpak";
    if (names.size() != sizes.size())
        failBad("autant de tailles que de noms attendues", writer);
    if (names.size() > SfxMaxFiles)
        failBad("plus de " + std::to_string(SfxMaxFiles) + " fichiers", writer);
    for (const std::string& name : names)
        if (!SfxNameIsSafe(name))
            failBad("nom de fichier refusé : " + name, writer);

    std::string out;
    appendLine(out, {});
    appendLine(out, SfxMarkerCount);
    appendLine(out, std::to_string(names.size()));
    appendLine(out, SfxMarkerNames);
    for (const std::string& name : names)
        appendLine(out, name);
    appendLine(out, SfxMarkerSizes);
    for (uint64_t size : sizes)
        appendLine(out, std::to_string(size));
    appendLine(out, SfxMarkerPayloads);
    return out;
}

SfxSource::~SfxSource() = default;

size_t SfxMemorySource::readAt(uint64_t offset, void* buffer, size_t length)
{
    if (offset >= bytes_.size())
        return 0;
    const size_t n = std::min<uint64_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
}

SfxFileSource::SfxFileSource(const std::string& path)
    : path_(path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        throw Error(e == ENOENT ? err::FileNotFound
                : e == EACCES   ? err::PermissionDenied
                                : err::PathFileAccess,
            SfxSourceName, path + " : " + std::strerror(e));
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw Error(err::PathFileAccess, SfxSourceName, path + " : n'est pas un fichier");
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

SfxFileSource::~SfxFileSource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

size_t SfxFileSource::readAt(uint64_t offset, void* buffer, size_t length)
{
    size_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < length) {
        const ssize_t n = ::pread(fd_, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(err::PathFileAccess, SfxSourceName, path_ + " : " + std::strerror(errno));
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

SfxLineReader::SfxLineReader(SfxSource& source, uint64_t start)
    : source_(source)
    , pos_(start)
    , bufStart_(start)
{
}

bool SfxLineReader::fill()
{
    bufStart_ = pos_;
    buf_.resize(kChunk);
    buf_.resize(source_.readAt(pos_, buf_.data(), kChunk));
    return !buf_.empty();
}

bool SfxLineReader::next(std::string& line, size_t keep, bool* longer)
{
    line.clear();
    bool over = false;
    if (pos_ >= bufStart_ + buf_.size() && !fill())
        return false;
    for (;;) {
        if (pos_ >= bufStart_ + buf_.size() && !fill())
            break; // the last line has no CR
        const size_t at = static_cast<size_t>(pos_ - bufStart_);
        const size_t cr = buf_.find('\r', at);
        const size_t end = cr == std::string::npos ? buf_.size() : cr;
        const size_t take = std::min(end - at, keep - line.size());
        if (take < end - at)
            over = true;
        line.append(buf_, at, take);
        pos_ = bufStart_ + end;
        if (cr != std::string::npos) {
            ++pos_;
            if (pos_ >= bufStart_ + buf_.size())
                fill();
            if (pos_ < bufStart_ + buf_.size() && buf_[static_cast<size_t>(pos_ - bufStart_)] == '\n')
                ++pos_;
            break;
        }
    }
    if (longer)
        *longer = over;
    return true;
}

bool SfxLineReader::skipTo(std::string_view marker)
{
    std::string line;
    bool longer = false;
    while (next(line, marker.size(), &longer))
        if (!longer && line == marker)
            return true;
    return false;
}

SfxListing SfxReadListing(SfxSource& source)
{
    SfxLineReader reader(source);
    auto readLine = [&](std::string& line) {
        bool longer = false;
        if (!reader.next(line, SfxMaxLine, &longer))
            failPastEnd();
        if (longer)
            failBad("ligne trop longue");
    };

    if (!reader.skipTo(SfxMarkerCount))
        failPastEnd();
    std::string text;
    readLine(text);
    uint64_t count = 0;
    if (!parseDigits(text, count))
        failBad("nombre de fichiers illisible");
    if (count > SfxMaxFiles)
        failBad("plus de " + std::to_string(SfxMaxFiles) + " fichiers");

    SfxListing out;
    if (!reader.skipTo(SfxMarkerNames))
        failPastEnd();
    out.names.resize(count);
    for (std::string& name : out.names) {
        readLine(name);
        if (!SfxNameIsSafe(name))
            failBad("nom de fichier refusé : " + name);
    }
    if (!reader.skipTo(SfxMarkerSizes))
        failPastEnd();
    out.sizeTexts.resize(count);
    for (std::string& size : out.sizeTexts)
        readLine(size);
    out.end = reader.position();
    return out;
}

std::vector<SfxPayload> SfxLocatePayloads(SfxSource& source, const SfxListing& listing)
{
    SfxLineReader reader(source, listing.end);
    if (!reader.skipTo(SfxMarkerPayloads))
        failPastEnd();
    const uint64_t start = reader.position();
    uint64_t offset = start;
    const uint64_t total = source.size();
    std::vector<SfxPayload> out;
    out.reserve(listing.sizeTexts.size());
    for (const std::string& text : listing.sizeTexts) {
        uint64_t size = 0;
        if (!parseDigits(text, size))
            throw Error(SfxTypeMismatch, SfxSourceName, "Type incompatible : " + text);
        if (offset > total || size > total - offset)
            failPastEnd();
        out.push_back({ offset, size });
        offset += size;
    }
    // The payloads end the program: sizes that stop short of its end (a size line too small, bytes
    // appended) would give files that are cut or hold bytes of the next one.
    if (offset != total)
        throw Error(SfxBadTrailer, SfxSourceName,
            "Format de fichier incorrect : les tailles des fichiers (" + std::to_string(offset - start)
                + " octets) ne correspondent pas aux données du programme (" + std::to_string(total - start)
                + " octets)");
    return out;
}

} // namespace quill
