#pragma once
// Piece sets: a file cut into numbered pieces sized for floppy disks, and joined back.
//
// Pieces of a source named base + four characters (".doc") lie beside it as base.001, base.002...
// Piece 1 opens with an 8-byte header: the source's last three name characters (one byte each,
// Windows-1252), two blanks and the piece count as three digits. Everything else is the source's
// bytes, unchanged; every piece but the last carries exactly the piece size.
//
// Plain C++ on file descriptors: names are byte strings of the file system, folders existing
// paths. The header is outside input: the reader checks it, and the join checks every piece's
// size against the set before it writes anything.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::pieces
{

constexpr size_t HeaderSize = 8;
// The count field and the suffixes have three digits.
constexpr int MaxPieces = 999;

// ".001", ".010", ".100".
std::string PieceSuffix(int k);
// The count as the header and the completion message write it: "003", "042", "120".
std::string CountText(int n);
// Number of pieces of a source of length bytes cut every pieceSize bytes (ceiling); 0 for an
// empty source. pieceSize must be positive.
int64_t PieceCount(int64_t length, int64_t pieceSize);

// The extension field: the last three characters of a UTF-8 name, as three Windows-1252 bytes.
// Nothing when the name has fewer than three characters, or one of them has no single byte
// (outside the code page, or a control character).
std::optional<std::string> EncodeExtension(std::string_view utf8Name);
// Windows-1252 bytes to UTF-8.
std::string DecodeExtension(std::string_view ansi);

// The 8 header bytes for a 3-byte extension field and a count of 1 to MaxPieces.
std::string MakeHeader(std::string_view ext3, int count);

struct Header {
    std::string ext; // UTF-8, trailing blanks removed, may be empty
    int count = 0; // 1 to MaxPieces
};

enum class HeaderFault { None, Short, BadCount, BadExtension };

// Reads the header from the first bytes of piece 1. The extension must hold printable
// characters and no separator, the count one to three digits (blanks before them allowed) from
// 1 to MaxPieces.
std::optional<Header> ReadHeader(std::string_view bytes, HeaderFault* fault = nullptr);

// The joined file's name: base + "." + ext, when that is one plain name (no separator, not "."
// or ".."); nothing otherwise.
std::optional<std::string> JoinedName(std::string_view base, std::string_view ext);

// Called before each piece (1-based), where nothing is half written; false stops the work as a
// failure would (the program is ending).
using PieceHook = std::function<bool(int k)>;

struct SplitResult {
    bool ok = false;
    bool stopped = false; // the hook asked to stop
    int count = 0; // pieces written
    std::string why; // on failure
};

// Writes the piece set of the open source (sourceFd, read from its start) into folder: piece
// names base + PieceSuffix(k). Each piece goes through a temporary file and replaces a file of its
// name whole. On failure the pieces of this run are removed again. The source must not be one of
// the pieces (the caller checks names).
SplitResult SplitFile(int sourceFd, int64_t length, const std::string& folder, const std::string& base,
    std::string_view ext3, int64_t pieceSize, const PieceHook& hook = {});

// A set of pieces found on disk.
struct PieceSet {
    enum class Status { Ok, CannotOpen, BadHeader, Missing, Damaged };
    Status status = Status::Ok;
    HeaderFault headerFault = HeaderFault::None;
    Header header;
    std::string badPiece; // Missing, Damaged, CannotOpen: the piece's name
    std::vector<int64_t> dataSizes; // data bytes of each piece (piece 1 less its header)
    int64_t total = 0;
};

// Reads piece 1's header and checks that pieces 1 to count are regular files of a consistent
// size: pieces 2 to count-1 as long as piece 1's data, the last one 1 to that many bytes.
PieceSet InspectPieces(const std::string& folder, const std::string& base);

struct JoinResult {
    enum class Status { Ok, TargetExists, Failed, Stopped };
    Status status = Status::Failed;
    std::string why;
};

// Joins an inspected set into folder/target through a temporary file, never replacing a file
// that is there; each piece must still hold the bytes the inspection counted.
JoinResult JoinPieces(const std::string& folder, const std::string& base, const PieceSet& set,
    const std::string& target, const PieceHook& hook = {});

} // namespace quill::pieces
