// Feeds outside bytes, cut into a set of pieces, to the joiner: the first byte says how many
// pieces and where they are cut, the rest is their bytes (piece 1 opens with its header). The
// inspection must refuse a set that does not hold together; a join that succeeds must give
// exactly the pieces' data; nothing is left in the folder but the pieces and the joined file.

#include "manager/pieceset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "piece_join: %s\n", what);
        std::abort();
    }
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace pieces = quill::pieces;
    if (size < 1)
        return 0;
    const int count = 1 + data[0] % 6; // pieces on disk
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string pattern = (fs::temp_directory_path() / "quill-fuzz-join-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make a private folder");
    const fs::path root(pattern);
    // Piece 1 holds the header and one share, the others one share each, the last the rest: a
    // well-formed set is one cut away.
    const size_t body = bytes.size() > pieces::HeaderSize ? bytes.size() - pieces::HeaderSize : 0;
    const size_t share = body / size_t(count);
    size_t from = 0;
    for (int k = 1; k <= count; ++k) {
        const size_t len
            = k == count ? bytes.size() - from : share + (k == 1 ? std::min(bytes.size(), pieces::HeaderSize) : 0);
        std::ofstream f(root / ("set" + pieces::PieceSuffix(k)), std::ios::binary);
        f.write(bytes.data() + from, std::streamsize(len));
        from += len;
    }
    const pieces::PieceSet set = pieces::InspectPieces(root.string(), "set");
    if (set.status == pieces::PieceSet::Status::Ok) {
        check(set.header.count >= 1 && set.header.count <= pieces::MaxPieces, "count out of range");
        check(int(set.dataSizes.size()) == set.header.count, "sizes and count disagree");
        const pieces::JoinResult joined = pieces::JoinPieces(root.string(), "set", set, "joined.bin");
        if (joined.status == pieces::JoinResult::Status::Ok) {
            std::string expected;
            for (int k = 1; k <= set.header.count; ++k) {
                std::string piece = ReadAll(root / ("set" + pieces::PieceSuffix(k)));
                expected += k == 1 ? piece.substr(std::min(piece.size(), pieces::HeaderSize)) : piece;
            }
            check(ReadAll(root / "joined.bin") == expected, "the joined file differs from the pieces");
            check(int64_t(expected.size()) == set.total, "the total differs from the joined size");
        } else {
            check(!fs::exists(root / "joined.bin"), "a failed join left its file");
        }
    }
    // Nothing but the pieces and the joined file.
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        check(name == "joined.bin" || (name.size() == 7 && name.compare(0, 4, "set.") == 0),
            "a temporary file stayed in the folder");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
