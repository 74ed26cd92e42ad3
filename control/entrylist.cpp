/*
 * Builds the Qt entry records a host reads from the compact records a header walk kept.
 * `EntryList` holds one shared `Data` table of compact records plus their concatenated raw names.
 * `append` copies the table first when someone else still holds it. `operator[]` builds a record
 * on demand and keeps it in a ring of `kKeptRecords` slots. The records take their names from
 * `decodeName` and their date texts from an `EntryDateFormatter`. That formatter compiles the
 * locale's patterns once and caches texts by DOS date and time word.
 */
#include "control/entrylist.h"

#include "common/dosdate.h"
#include "common/namecodec.h"
#include "platform/zipit/rewrite.h"

#include <QLocale>
#include <array>

namespace quill
{

namespace
{

// The UTF-8 flag bit wins; without it, bytes that happen to be valid UTF-8 are still read as
// UTF-8, and only the rest go through code page 437.
QString decodeName(std::string_view raw, uint16_t flag)
{
    return (flag & kZipFlagUtf8) || IsValidUtf8(raw) ? QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()))
                                                     : QString::fromStdString(Cp437ToUtf8(raw));
}

// The locale's long time format without its time-zone part: entry dates carry no zone.
QString timeFormatWithoutZone(const QLocale& locale)
{
    QString f = locale.timeFormat(QLocale::LongFormat);
    QString out;
    // Quote characters are copied through as well, so a `t` inside quoted text stays and quoting
    // in the result is unchanged.
    bool quoted = false;
    for (QChar c : f) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    // Trimming drops the blank the zone leaves at an end, e.g. `HH:mm:ss t` becomes `HH:mm:ss`.
    return out.trimmed();
}

// A date or time format of the locale, split once into pieces so that large archives do not
// pay for parsing it per entry. Numeric fields are written here; anything else (month names,
// AM/PM) is left to QLocale piece by piece.
class CompiledFormat
{
public:
    CompiledFormat(const QLocale& locale, const QString& format)
        : locale_(locale)
    {
        // With an AM/PM marker anywhere in the format, `h` means a 12-hour value, which the digit
        // writer below cannot produce, so such `h` runs go to QLocale.
        const bool twelveHour = format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
        qsizetype i = 0;
        while (i < format.size()) {
            const QChar c = format[i];
            if (c == QLatin1Char('\'')) {
                // Quoted text; two quotes stand for one.
                QString lit;
                ++i;
                while (i < format.size()) {
                    if (format[i] == QLatin1Char('\'')) {
                        if (i + 1 < format.size() && format[i + 1] == QLatin1Char('\'')) {
                            lit += QLatin1Char('\'');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    lit += format[i++];
                }
                pieces_.push_back({ Piece::Literal, 0, lit });
                continue;
            }
            // A field is a run of one repeated letter, e.g. `yyyy` gives run 4; other characters
            // such as `.` or `/` stay literal pieces with their run as text.
            qsizetype run = 1;
            while (i + run < format.size() && format[i + run] == c)
                ++run;
            const QString text = format.mid(i, run);
            Piece p { Piece::Literal, int(run), text };
            switch (c.unicode()) {
            case 'd':
                p.kind = run <= 2 ? Piece::Day : Piece::DateOther;
                break;
            case 'M':
                p.kind = run <= 2 ? Piece::Month : Piece::DateOther;
                break;
            case 'y':
                // Only 2 and 4 are numeric year widths here; any other run is left to QLocale.
                p.kind = run == 2 || run == 4 ? Piece::Year : Piece::DateOther;
                break;
            case 'H':
                p.kind = run <= 2 ? Piece::Hour : Piece::TimeOther;
                break;
            case 'h':
                p.kind = run <= 2 && !twelveHour ? Piece::Hour : Piece::TimeOther;
                break;
            case 'm':
                p.kind = run <= 2 ? Piece::Minute : Piece::TimeOther;
                break;
            case 's':
                p.kind = run <= 2 ? Piece::Second : Piece::TimeOther;
                break;
            case 'z':
            case 'a':
            case 'A':
            case 't':
                p.kind = Piece::TimeOther;
                break;
            default:
                break;
            }
            pieces_.push_back(p);
            i += run;
        }
    }

    QString format(QDate date, QTime time) const
    {
        QString out;
        out.reserve(24);
        for (const Piece& p : pieces_) {
            switch (p.kind) {
            case Piece::Literal:
                out += p.text;
                break;
            case Piece::Day:
                number(out, date.day(), p.width);
                break;
            case Piece::Month:
                number(out, date.month(), p.width);
                break;
            case Piece::Year:
                // A 2-wide year keeps the last two digits (2024 gives 24); a 4-wide one is padded,
                // so 987 gives 0987.
                p.width == 2 ? number(out, date.year() % 100, 2) : number(out, date.year(), 4);
                break;
            case Piece::Hour:
                number(out, time.hour(), p.width);
                break;
            case Piece::Minute:
                number(out, time.minute(), p.width);
                break;
            case Piece::Second:
                number(out, time.second(), p.width);
                break;
            case Piece::DateOther:
                out += locale_.toString(date, p.text);
                break;
            case Piece::TimeOther:
                out += locale_.toString(time, p.text);
                break;
            }
        }
        return out;
    }

private:
    struct Piece {
        enum Kind { Literal, Day, Month, Year, Hour, Minute, Second, DateOther, TimeOther } kind;
        int width;
        QString text;
    };

    // Digits in the locale's script, never grouped.
    void number(QString& out, int value, int width) const
    {
        // Fast path for ASCII digits: at most four digits fit the buffer. Digits are collected
        // last first and then written back from the end, after zero padding; value 7 at width 2
        // gives `07`.
        if (asciiDigits_ && value >= 0 && value < 10000) {
            char16_t buf[4];
            int n = 0;
            do {
                buf[n++] = char16_t(u'0' + value % 10);
                value /= 10;
            } while (value > 0);
            for (int k = n; k < width; ++k)
                out += QLatin1Char('0');
            while (n > 0)
                out += QChar(buf[--n]);
            return;
        }
        // Other scripts or values go through the locale without group separators (no `2,024`) and
        // are padded with the locale's own zero digit.
        const QString digits = plain_.toString(value);
        for (qsizetype n = digits.size(); n < width; ++n)
            out += zero_;
        out += digits;
    }

    QLocale locale_;
    // Members initialise in declaration order, so `plain_`, `zero_` and `asciiDigits_` read a
    // `locale_` that is already set; moving `locale_` below them would break this.
    QLocale plain_ = [this] {
        QLocale l = locale_;
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    QString zero_ = locale_.zeroDigit();
    bool asciiDigits_ = zero_ == QLatin1String("0");
    std::vector<Piece> pieces_;
};

} // namespace

// Formats entry dates: the locale's patterns are compiled once, and the texts of recent date
// words and time words (equal ones are common in one archive) are kept in small tables indexed
// by the word, so memory stays the same whatever the number of distinct dates.
class EntryDateFormatter::Impl
{
public:
    // Takes the default locale at construction; `locale_` is declared before `date_` and `time_`,
    // so both compile from it.
    Impl()
        : locale_()
        , date_(locale_, locale_.dateFormat(QLocale::ShortFormat))
        , time_(locale_, timeFormatWithoutZone(locale_))
    {
    }

    QString format(QDate date, QTime time) const
    {
        QString text = date_.format(date, time);
        if (time != QTime(0, 0))
            text += QLatin1Char(' ') + time_.format(date, time);
        return text;
    }

    QString formatWords(uint16_t date, uint16_t time)
    {
        const quill::DosDateTime d = quill::DecodeDosDateTime(date, time);
        // Words that do not decode give the text of 1601-01-01 at midnight, that is the date
        // alone, and fill no slot.
        if (!d.valid)
            return format(QDate(1601, 1, 1), QTime(0, 0));
        // Each slot remembers one word; a different word landing in the same slot replaces its
        // text.
        Slot& ds = dates_[slotOf(date)];
        if (!ds.used || ds.word != date)
            ds = { date, true, date_.format(QDate(d.year, d.month, d.day), QTime(0, 0)) };
        // A midnight entry shows its date alone, as in `format`.
        if (d.hour == 0 && d.minute == 0 && d.second == 0)
            return ds.text;
        Slot& ts = times_[slotOf(time)];
        if (!ts.used || ts.word != time)
            ts = { time, true, time_.format(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second)) };
        QString text;
        text.reserve(ds.text.size() + 1 + ts.text.size());
        text += ds.text;
        text += QLatin1Char(' ');
        text += ts.text;
        return text;
    }

private:
    struct Slot {
        uint16_t word = 0;
        bool used = false;
        QString text;
    };
    static constexpr size_t kSlots = 256;
    // Neighbouring words (days of one month, seconds of one minute) land in different slots.
    static size_t slotOf(uint16_t word) { return (word ^ (word >> 8)) % kSlots; }

    QLocale locale_;
    CompiledFormat date_;
    CompiledFormat time_;
    std::array<Slot, kSlots> dates_;
    std::array<Slot, kSlots> times_;
};

EntryDateFormatter::EntryDateFormatter()
    : d(std::make_unique<Impl>())
{
}

EntryDateFormatter::~EntryDateFormatter() = default;

QString EntryDateFormatter::format(QDate date, QTime time) const
{
    return d->format(date, time);
}

QString EntryDateFormatter::formatWords(uint16_t date, uint16_t time)
{
    return d->formatWords(date, time);
}

QString EntryList::Data::name(size_t i) const
{
    return decodeName(rawName(i), compact[i].flag);
}

EntryList::EntryList()
    : data_(std::make_shared<Data>())
{
}

EntryList::~EntryList() = default;

// Also drops every kept record, so references `operator[]` handed out end here; resetting `dates_`
// makes the next build take the locale current then.
void EntryList::clear()
{
    // A fresh table: whoever still holds the last one keeps it whole.
    data_ = std::make_shared<Data>();
    kept_.clear();
    keptIndex_.clear();
    keptSlot_.clear();
    nextSlot_ = 0;
    dates_.reset();
}

void EntryList::reserve(size_t n, size_t nameBytes)
{
    // Reserved once: growing by doubling would hold the old and the new block at once.
    data_->compact.reserve(n);
    data_->names.reserve(nameBytes);
}

void EntryList::append(const LocalEntry& e)
{
    // Copy on write: a holder of `data()` keeps its table unchanged; the copy happens once, after
    // which this list is the only owner again.
    if (data_.use_count() > 1)
        data_ = std::make_shared<Data>(*data_);
    Compact c;
    c.headerOffset = e.headerOffset;
    c.compressedSize = e.compressedSize;
    c.uncompressedSize = e.uncompressedSize;
    c.nameStart = data_->names.size();
    c.crc = e.crc;
    c.nameLength = e.nameLength;
    c.extraLength = e.extraLength;
    c.version = e.version;
    c.flag = e.flag;
    c.method = e.method;
    c.dosTime = e.dosTime;
    c.dosDate = e.dosDate;
    data_->names.append(e.name);
    data_->compact.push_back(c);
}

void EntryList::keepMoved(const std::vector<bool>& removed, const std::vector<std::pair<uint64_t, uint64_t>>& runs)
{
    // Holding `old` keeps the previous table alive across `clear()`, which replaces `data_`.
    const std::shared_ptr<const Data> old = data_;
    // Indices past the end of `removed` count as kept.
    const auto gone = [&](size_t i) { return i < removed.size() && removed[i]; };
    size_t kept = 0, nameBytes = 0;
    // The first pass counts kept entries and their name bytes, so the new table is reserved at its
    // final size.
    for (size_t i = 0; i < old->size(); ++i)
        if (!gone(i))
            ++kept, nameBytes += old->compact[i].nameLength;
    clear();
    reserve(kept, nameBytes);
    for (size_t i = 0; i < old->size(); ++i) {
        if (gone(i))
            continue;
        Compact c = old->compact[i];
        // Only the header offset moves; the name is copied into the new name block at a new start.
        c.headerOffset = MovedOffset(runs, c.headerOffset);
        c.nameStart = data_->names.size();
        data_->names.append(old->rawName(i));
        data_->compact.push_back(c);
    }
}

const ZipFileEntry& EntryList::operator[](size_t i) const
{
    if (const auto it = keptSlot_.find(i); it != keptSlot_.end())
        return *kept_[it->second];
    // Made on first use, so its locale is the one current at the first build after `clear()`.
    if (!dates_)
        dates_ = std::make_unique<EntryDateFormatter>();
    auto record = std::make_unique<ZipFileEntry>(Build(*data_, i, *dates_));
    size_t slot;
    // The first `kKeptRecords` builds fill new slots; after that `nextSlot_` walks round as the
    // oldest slot. With 256 slots, the 257th entry asked for takes slot 0 and the next one slot 1.
    if (kept_.size() < kKeptRecords) {
        slot = kept_.size();
        kept_.push_back(nullptr);
        keptIndex_.push_back(i);
    } else {
        // The oldest record goes.
        slot = nextSlot_;
        nextSlot_ = (nextSlot_ + 1) % kKeptRecords;
        // The evicted entry's map key goes before reuse, so asking for it again builds a fresh
        // record.
        keptSlot_.erase(keptIndex_[slot]);
        keptIndex_[slot] = i;
    }
    kept_[slot] = std::move(record);
    keptSlot_.emplace(i, slot);
    return *kept_[slot];
}

ZipFileEntry EntryList::Build(const Data& data, size_t i, EntryDateFormatter& dates)
{
    const Compact& c = data.compact[i];
    const std::string_view raw = data.rawName(i);
    ZipFileEntry z;
    z.RawName = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
    z.LocalHeaderOffset = c.headerOffset;
    // A folder entry, or one without a name: a blank record that keeps the place of the
    // entries after it.
    if (data.isBlank(i))
        return z;
    z.CompressedSize64 = c.compressedSize;
    z.UncompressedSize64 = c.uncompressedSize;
    z.Crc = c.crc;
    z.DosDate = c.dosDate;
    z.DosTime = c.dosTime;
    z.Version = static_cast<qint16>(c.version);
    z.Flag = static_cast<qint16>(c.flag);
    z.CompressionMethod = static_cast<qint16>(c.method);
    z.FileDateTime = dates.formatWords(c.dosDate, c.dosTime);
    z.CRC32 = static_cast<qint32>(c.crc);
    // The 32-bit fields take the low 32 bits of the 64-bit sizes, so 0x140000000 (5 GiB) gives
    // 0x40000000.
    z.CompressedSize = static_cast<qint32>(static_cast<quint32>(c.compressedSize));
    z.UncompressedSize = static_cast<qint32>(static_cast<quint32>(c.uncompressedSize));
    z.FileNameLength = static_cast<qint16>(c.nameLength);
    z.ExtraFieldLength = static_cast<qint16>(c.extraLength);
    z.Filename = decodeName(raw, c.flag);
    return z;
}

} // namespace quill

// Decodes the stored DOS words directly into a QDateTime, independent of the cached locale text in
// `FileDateTime`.
QDateTime ZipFileEntry::EntryDateTime() const
{
    const quill::DosDateTime d = quill::DecodeDosDateTime(DosDate, DosTime);
    return QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second));
}
