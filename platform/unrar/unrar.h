#pragma once
// The RAR engine: open an archive, read its entries one by one, skip or extract each, close.
// Headers come from our own scanner (rarscan.h). The packed data goes to the decoder of its
// format: our own decoder for the 2.9 method (unpack29.h, with the PPMd model of ppmd.h),
// libunarr for 2.0 (and, in a plain archive, as a second opinion on a 2.9 PPMd block ours
// cannot decode), libarchive for 5.0. Stored data is copied (and decrypted) here; empty entries
// reach no decoder.
//
// Encryption: with RARSetPassword called before the first RARReadHeader, encrypted headers
// (3.x and 5.0) are read and encrypted entries decrypted (AES-128 and AES-256). The decoders
// never see encrypted bytes: ours gets an entry's packed bytes joined and decrypted, the
// libraries a plain archive rebuilt in memory (rarimage.h). Results:
//   - headers encrypted and no password, or a password that does not decrypt them: the first
//     RARReadHeader gives HeadersEncrypted (RARLastError says "wrong password" for the latter);
//   - an encrypted entry and no password: MissingPassword;
//   - a wrong password: BadPassword, before any output when the 5.0 check value tells, else
//     when the CRC fails; never a partial file;
//   - the 1.5 and 2.0 ciphers: UnknownEncryption; the 1.5 method: BadData.
// The password lives in memory only, wiped when the handle closes.
//
// A failed entry keeps failing for a caller that retries it; the next RARReadHeader moves on,
// and the next entry extracts normally unless it continues a solid stream that broke (then it
// gets the same code, BadData or BadPassword).
//
// Extraction writes every entry through common/safepath.h: its name never leaves the
// destination folder, the data goes to a temporary file that replaces the target only once its
// length and CRC checked out, and links that would point outside the destination are refused.

#include "platform/unrar/rarscan.h"

#include <cstdint>
#include <string>

namespace quill::rar
{

constexpr int RAR_OM_LIST = 0;
constexpr int RAR_OM_EXTRACT = 1;

constexpr int RAR_SKIP = 0;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;

// Flags of RarHeaderRecord.
constexpr uint32_t RHDF_SPLITBEFORE = 0x001; // continued from the previous volume
constexpr uint32_t RHDF_SPLITAFTER = 0x002; // continued in the next volume
constexpr uint32_t RHDF_SOLID = 0x010;
constexpr uint32_t RHDF_DIRECTORY = 0x0e0; // all three bits
constexpr uint32_t RHDF_ENCRYPTED = 0x400;

struct RarOpenRecord {
    std::string ArcName; // path of the archive (the first volume of a set)
    int OpenMode = RAR_OM_EXTRACT;
    int OpenResult = 0; // out: Success or an error code
    char* CmtBuf = nullptr; // in: the comment buffer, may be null
    unsigned CmtBufSize = 0;
    unsigned CmtSize = 0; // out: bytes of comment written, with its final zero byte
    int CmtState = 0; // out: 0 none, 1 read, SmallBuf (20) too long, or BadData
};

struct RarHeaderRecord {
    std::string ArcName; // the volume that holds this header
    std::string FileName; // UTF-8, folders separated by "\"
    uint32_t Flags = 0;
    // Sizes are 64-bit: archives past 4 GiB list and count right.
    uint64_t PackSize = 0;
    uint64_t UnpSize = 0;
    uint32_t HostOS = 0;
    uint32_t FileCRC = 0;
    uint32_t FileTime = 0; // DOS date in the high 16 bits, time in the low 16
    uint32_t UnpVer = 0;
    uint32_t Method = 0;
    uint32_t FileAttr = 0;
    bool HasCRC = false; // false also when the stored CRC is keyed by the password (5.0)
    LinkKind Link = LinkKind::None;
};

struct RarArchive; // the open archive
using RarHandle = RarArchive*;

// Never returns null when the archive's file could be opened at all; OpenResult says whether
// it is usable. Every handle goes to RARCloseArchive, also after a failed open.
RarHandle RAROpenArchive(RarOpenRecord& record);
int RARCloseArchive(RarHandle handle);
void RARSetPassword(RarHandle handle, const std::string& password);
int RARReadHeader(RarHandle handle, RarHeaderRecord& header);
// Acts on the entry last read, then moves to the next one. For RAR_EXTRACT, destPath is the
// destination folder and the entry keeps its stored name below it (destName must be empty), or
// destName is the full path of the file to write (then destPath is empty).
// After a failed extraction, later calls for the same entry return the same code and do
// nothing, so a caller that retries never writes one entry's data under another's name.
int RARProcessFile(RarHandle handle, int operation, const std::string& destPath, const std::string& destName);

// Text of the last failure of a handle, in English, for logs and tests.
std::string RARLastError(RarHandle handle);
// The decoder that unpacked the last entry processed: "rar29" (ours, the 2.9 method),
// "libunarr" (2.0, and 2.9 streams with PPMd blocks), "libarchive" (5.0), or "" (stored, empty).
std::string RARLastDecoder(RarHandle handle);

} // namespace quill::rar
