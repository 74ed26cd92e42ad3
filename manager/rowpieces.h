#pragma once
// The compact rows of a listing (RAR, ACE) kept in pieces that never move: rows in arrays of a
// fixed count, names in blocks of characters that rows point into. One array grown by doubling
// would copy tens of megabytes at a time while a million entries are listed, and again when
// trimmed at the end, holding the window's thread each time.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

template<typename Entry> class RowPieces
{
public:
    // Copies a name into the blocks, each "from" shown as "to"; returns where the copy lies (it
    // stays there for the life of the rows).
    const char* addName(const char* name, size_t length, char from, char to)
    {
        if (names_.empty() || names_.back().capacity - names_.back().size < length) {
            const size_t block = names_.empty() ? FirstBlock : std::min(names_.back().capacity * 2, LastBlock);
            Block b;
            b.capacity = std::max(block, length);
            b.chars = std::make_unique<char[]>(b.capacity);
            names_.push_back(std::move(b));
        }
        Block& names = names_.back();
        char* copy = names.chars.get() + names.size;
        std::replace_copy(name, name + length, copy, from, to);
        names.size += length;
        return copy;
    }
    void push(const Entry& e)
    {
        if (rows_.empty() || rows_.back().size() == ChunkRows) {
            rows_.emplace_back();
            if (rows_.size() > 1)
                rows_.back().reserve(ChunkRows);
        }
        rows_.back().push_back(e);
        ++count_;
    }
    // Gives back what the last piece of rows holds in reserve (the name blocks are pointed at).
    void finish()
    {
        if (!rows_.empty())
            rows_.back().shrink_to_fit();
    }
    size_t size() const { return count_; }
    const Entry& operator[](size_t row) const { return rows_[row / ChunkRows][row % ChunkRows]; }

private:
    static constexpr size_t ChunkRows = 65536;
    static constexpr size_t FirstBlock = 4096;
    static constexpr size_t LastBlock = size_t(1) << 20;
    // Names one after the other; a block never moves or grows once made.
    struct Block {
        std::unique_ptr<char[]> chars;
        size_t size = 0;
        size_t capacity = 0;
    };
    std::vector<std::vector<Entry>> rows_;
    std::vector<Block> names_;
    size_t count_ = 0;
};
