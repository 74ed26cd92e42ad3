#pragma once
// The control's entry list. Read keeps each local header in a compact record; the Qt record a
// host receives is built when it is asked for and kept among the last few asked for, so that a
// large archive costs little more than its compact records, and GetEntry still hands out a
// stored record (the same one while it stays among those kept).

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
#include <unordered_map>
#include <utility>
#include <vector>

namespace quill
{

// Dates as entry texts: the locale's short date, a blank and its long time without a time
// zone; the time is left out at midnight. Takes the locale when made. Keeps the texts of a few
// hundred date and time words at most.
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
    // What the walk kept of one entry, without its record: 48 bytes (a list on screen and the
    // list read again after a change are both held for a moment: a million entries twice).
    struct Compact {
        uint64_t headerOffset;
        uint64_t compressedSize;
        uint64_t uncompressedSize;
        uint64_t nameStart : 48; // in Data::names (names past 256 TiB cannot be held anyway)
        uint64_t nameLength : 16;
        uint32_t crc;
        uint16_t extraLength;
        uint16_t version;
        uint16_t flag;
        uint16_t method;
        uint16_t dosTime;
        uint16_t dosDate;
        bool operator==(const Compact&) const = default;
    };
    static_assert(sizeof(Compact) == 48);
    // The compact records of one walk. A walk fills a new one, so a holder of the previous one
    // (a list on screen) keeps reading what it showed until it moves on.
    struct Data {
        std::vector<Compact> compact;
        std::string names;

        size_t size() const { return compact.size(); }
        std::string_view rawName(size_t i) const
        {
            return std::string_view(names.data() + compact[i].nameStart, compact[i].nameLength);
        }
        // The stored name as text (UTF-8 when flagged or valid, else code page 437).
        QString name(size_t i) const;
        // The same entries, field for field (a walk of an archive that did not change).
        bool operator==(const Data& other) const { return compact == other.compact && names == other.names; }
        // A folder entry, or one without a name: its record is blank.
        bool isBlank(size_t i) const
        {
            const std::string_view raw = rawName(i);
            return raw.empty() || raw.back() == '/' || raw.back() == '\\';
        }
    };

    // How many built records are kept: a reference GetEntry handed out stays valid until this
    // many other entries were asked for, or the list is read again.
    static constexpr size_t kKeptRecords = 256;

    EntryList();
    ~EntryList();

    size_t size() const { return data_->size(); }
    bool empty() const { return data_->compact.empty(); }
    void clear();
    // Room for n entries whose names take nameBytes together.
    void reserve(size_t n, size_t nameBytes = 0);
    // Keeps one walked header.
    void append(const LocalEntry& e);
    // Becomes the list of the archive a rewrite made by removing entries (removed[i]: entry i is
    // gone): the others in the same order and with the same fields, each header moved with its
    // run ((where a run of entries stood, where it stands now), sorted, every kept header in one).
    // A holder of the last table keeps it whole.
    void keepMoved(const std::vector<bool>& removed, const std::vector<std::pair<uint64_t, uint64_t>>& runs);

    // The record of entry i, built on demand (the date texts use the locale of the first record
    // built after clear).
    const ZipFileEntry& operator[](size_t i) const;
    // The stored bytes and the decoded name of entry i, without building its record (for
    // matching names over a whole archive).
    std::string_view rawName(size_t i) const { return data_->rawName(i); }
    QString name(size_t i) const { return data_->name(i); }
    // Where entry i's local header starts, its flag bits and its CRC, without building its record.
    uint64_t headerOffset(size_t i) const { return data_->compact[i].headerOffset; }
    uint16_t flag(size_t i) const { return data_->compact[i].flag; }
    uint32_t crc(size_t i) const { return data_->compact[i].crc; }
    const Compact& at(size_t i) const { return data_->compact[i]; }
    // The compact records of the last walk, shared with whoever keeps showing them.
    std::shared_ptr<const Data> data() const { return data_; }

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

    // The record of one compact entry, as GetEntry hands it out.
    static ZipFileEntry Build(const Data& data, size_t i, EntryDateFormatter& dates);

private:
    std::shared_ptr<Data> data_;
    // The records built last, oldest first to go: slot i holds the record of entry keptIndex_[i].
    mutable std::vector<std::unique_ptr<ZipFileEntry>> kept_;
    mutable std::vector<size_t> keptIndex_;
    mutable std::unordered_map<size_t, size_t> keptSlot_; // entry -> slot
    mutable size_t nextSlot_ = 0;
    mutable std::unique_ptr<EntryDateFormatter> dates_;
};

} // namespace quill
