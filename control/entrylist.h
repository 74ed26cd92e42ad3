#pragma once
// The control's entry list. Read keeps each local header in a compact record; the Qt record a
// host receives is built the first time it is asked for and then kept, so that listing a large
// archive costs little more than walking it, and GetEntry still hands out the stored record.

#include "control/zipfileentry.h"
#include "platform/zipit/localwalk.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quill
{

// Dates as entry texts: the locale's short date, a blank and its long time without a time
// zone; the time is left out at midnight. Takes the locale when made.
class EntryDateFormatter
{
public:
    EntryDateFormatter();
    ~EntryDateFormatter();
    QString format(QDate date, QTime time) const;
    QString formatWords(uint16_t date, uint16_t time);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

class EntryList
{
public:
    EntryList();
    ~EntryList();

    size_t size() const { return compact_.size(); }
    bool empty() const { return compact_.empty(); }
    void clear();
    void reserve(size_t n);
    // Keeps one walked header (the date texts use the locale of the first append after clear).
    void append(const LocalEntry& e);

    const ZipFileEntry& operator[](size_t i) const;
    ZipFileEntry& operator[](size_t i);
    // The stored bytes and the decoded name of entry i, without building its record (for
    // matching names over a whole archive).
    std::string_view rawName(size_t i) const;
    QString name(size_t i) const;
    // Where entry i's local header starts, its flag bits and its CRC, without building its record.
    uint64_t headerOffset(size_t i) const { return compact_[i].headerOffset; }
    uint16_t flag(size_t i) const { return compact_[i].flag; }
    uint32_t crc(size_t i) const { return compact_[i].crc; }

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ZipFileEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const ZipFileEntry*;
        using reference = const ZipFileEntry&;
        const_iterator(const EntryList* list, size_t i)
            : list_(list)
            , i_(i)
        {
        }
        reference operator*() const { return (*list_)[i_]; }
        pointer operator->() const { return &(*list_)[i_]; }
        const_iterator& operator++()
        {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const EntryList* list_;
        size_t i_;
    };
    const_iterator begin() const { return { this, 0 }; }
    const_iterator end() const { return { this, size() }; }

    // What the walk kept of entry i, without building its record.
    struct Compact {
        uint64_t headerOffset;
        uint64_t compressedSize;
        uint64_t uncompressedSize;
        uint64_t nameStart; // in names_
        uint32_t crc;
        uint16_t nameLength;
        uint16_t extraLength;
        uint16_t version;
        uint16_t flag;
        uint16_t method;
        uint16_t dosTime;
        uint16_t dosDate;
    };
    const Compact& at(size_t i) const { return compact_[i]; }

private:
    ZipFileEntry build(const Compact& c) const;

    std::vector<Compact> compact_;
    std::string names_;
    mutable std::vector<std::unique_ptr<ZipFileEntry>> built_;
    mutable std::unique_ptr<EntryDateFormatter> dates_;
};

} // namespace quill
