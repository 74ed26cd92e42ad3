#pragma once
// Reads the block headers of RAR archives (the 1.5-4.x layout and the 5.0 layout) without
// touching the packed data: names, sizes, CRC, times, flags, links, the archive comment, and
// whether the headers or the entries are encrypted. It follows the volumes of a set.
//
// Every size and offset read from a header is checked against the size of the volume before
// use, and every step moves forward in the file, so a hostile archive ends in an error code,
// never in a loop or an overlong read. No Qt, no libarchive: the fuzz target uses it alone.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quill::rar
{

// Result codes, shared with the engine's API (unrar.h).
enum Code : int {
    Success = 0,
    EndArchive = 10,
    NoMemory = 11,
    BadData = 12,
    BadArchive = 13,
    UnknownFormat = 14,
    EOpen = 15,
    ECreate = 16,
    EClose = 17,
    ERead = 18,
    EWrite = 19,
    SmallBuf = 20,
    HeadersEncrypted = 21, // the headers cannot be read without the password (none, or a wrong one, was set)
    MissingPassword = 22, // an encrypted entry and no password was set
    EReference = 23,
    BadPassword = 24, // the password set does not fit: the check value or the CRC says so
    UnknownEncryption = 25, // an encryption this engine does not undo (the 1.5 and 2.0 ciphers)
};

class KeyCache;

// Random access to one volume.
class Source
{
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Exactly n bytes at off, or false.
    virtual bool read(uint64_t off, void* buf, size_t n) const = 0;
};

std::unique_ptr<Source> MemorySource(std::string bytes);
// nullptr when the path cannot be opened as a regular file.
std::unique_ptr<Source> FileSource(const std::string& path);

enum class LinkKind { None, Symlink, Hardlink, FileCopy };

// How an encrypted entry's data is keyed.
struct CryptInfo {
    unsigned char salt[16] {};
    size_t saltLen = 0; // 8 in the 1.5-4.x layout (0: no salt), 16 in the 5.0 layout
    unsigned char iv[16] {}; // 5.0 only
    unsigned lg2Count = 0; // 5.0 only
    unsigned char check[12] {};
    bool hasCheck = false; // 5.0: a password check value is stored
    bool tweaked = false; // 5.0: the stored CRC is keyed (Rar5TweakCrc)
};

struct Entry {
    std::string name; // UTF-8, folders separated by "\"
    uint64_t packSize = 0; // in this volume
    uint64_t unpSize = 0;
    bool unpSizeKnown = true;
    uint32_t crc = 0;
    bool hasCrc = false;
    uint32_t dosTime = 0; // DOS date in the high 16 bits, time in the low 16
    int64_t unixTime = 0; // 0: unknown, or only dosTime holds it (see ModificationTime)
    uint32_t hostOs = 0; // 0 MS-DOS, 2 Windows, 3 Unix (the 1.5-4.x numbers for both layouts)
    uint32_t unpVer = 0;
    uint32_t method = 0; // 0x30 stored .. 0x35 best (the 1.5-4.x numbers for both layouts)
    uint32_t attr = 0;
    bool splitBefore = false; // continued from the previous volume
    bool splitAfter = false; // continued in the next volume
    bool encrypted = false;
    bool directory = false;
    bool solid = false;
    bool truncated = false; // the data runs past the end of its volume
    LinkKind link = LinkKind::None;
    std::string linkTarget; // UTF-8 as stored (RAR5 links; RAR4 symlinks keep it in the data)
    unsigned volume = 0; // index of the volume that holds this piece
    uint64_t dataOffset = 0; // in that volume
    uint64_t headerOffset = 0; // where its block starts in that volume
    uint32_t rawFlags = 0; // the header's own flags (1.5-4.x: dictionary bits; 5.0: file flags)
    uint64_t compInfo = 0; // 5.0: the compression information as stored
    CryptInfo crypt; // when encrypted
};

// The entry's time as seconds since 1970: its own, else its DOS time read as local time; 0 when
// neither names a real moment.
int64_t ModificationTime(const Entry& e);

struct PackedComment {
    bool present = false;
    bool stored = true; // false: compressed with the method below
    std::string bytes; // the text when stored, else the packed bytes
    uint32_t unpSize = 0;
    uint32_t unpVer = 0;
    uint32_t method = 0;
    uint32_t crc = 0; // of the unpacked text (for the 1.5-4.x CMT sub-block: full CRC32)
    bool crc16 = false; // the old comment block keeps only the low 16 bits
};

// The volume after path in a set: "name.part01.rar" -> "name.part02.rar" (newNaming), or
// "name.rar" -> "name.r00" -> "name.r01" ... (the old naming).
std::string NextVolumeName(const std::string& path, bool newNaming);

class Scanner
{
public:
    // Opens volume n (from 1) of the set; nullptr when there is none.
    using VolumeOpener = std::function<std::unique_ptr<Source>(unsigned n)>;

    Scanner();
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Reads the signature and the archive header, and the comment when it comes before the first
    // entry. Returns Success or an open error (BadArchive, BadData, UnknownFormat, EOpen).
    int open(std::unique_ptr<Source> first, VolumeOpener nextVolumes = {});

    // Keys for encrypted headers; set before the first next(). Not owned.
    void setKeys(KeyCache* keys) { keys_ = keys; }

    // The next entry (a file header), also the pieces continued from a previous volume.
    // Success, EndArchive, BadData, HeadersEncrypted (no password), BadPassword (the password
    // does not decrypt the headers) or EOpen (a volume is missing).
    int next(Entry& out);

    bool isRar5() const { return rar5_; }
    bool isVolume() const { return volume_; }
    bool isSolid() const { return solid_; }
    bool newNaming() const { return newNaming_; }
    bool headersEncrypted() const { return headersEncrypted_; }
    // Where the signature starts in the first volume (after a self-extracting stub).
    uint64_t signatureOffset() const { return start_ - (rar5_ ? 8 : 7); }
    const PackedComment& comment() const { return comment_; }
    // The volumes opened so far.
    unsigned volumeCount() const { return unsigned(volumes_.size()); }
    // Volume i (from 0) of those opened so far, or nullptr.
    const Source* volumeSource(unsigned i) const { return i < volumes_.size() ? volumes_[i].get() : nullptr; }

private:
    struct Block; // one parsed block header
    int readBlock4(Block& b);
    // The header bytes of the block at pos_, decrypted when the headers are; headLen is what
    // they take in the file before the block's data.
    int loadHeader4(std::string& h, uint64_t& headLen);
    int loadHeader5(std::string& h, uint64_t& headLen, size_t& sizeLen);
    int readBlock5(Block& b);
    int readBlock(Block& b) { return rar5_ ? readBlock5(b) : readBlock4(b); }
    int nextVolume();
    int readMain();
    const Source& src() const { return *volumes_.back(); }

    std::vector<std::unique_ptr<Source>> volumes_;
    VolumeOpener opener_;
    uint64_t pos_ = 0; // next block in the current volume
    uint64_t start_ = 0; // where the signature ends in the first volume
    bool rar5_ = false;
    bool volume_ = false;
    bool solid_ = false;
    bool newNaming_ = false;
    bool headersEncrypted_ = false;
    bool ended_ = false;
    bool pendingEntry_ = false;
    bool plainNext_ = false; // the next block is an archive header, never encrypted
    bool headKeyProven_ = false; // a header decrypted right: later faults are damage
    KeyCache* keys_ = nullptr;
    CryptInfo headCrypt_; // 5.0: the archive encryption header
    PackedComment comment_;
    std::unique_ptr<Block> pending_;
};

} // namespace quill::rar
