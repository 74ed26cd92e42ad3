#include "control/entrylist.h"

#include "common/dosdate.h"
#include "common/namecodec.h"

#include <QHash>
#include <QLocale>

namespace quill
{

namespace
{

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
    bool quoted = false;
    for (QChar c : f) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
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
        const QString digits = plain_.toString(value);
        for (qsizetype n = digits.size(); n < width; ++n)
            out += zero_;
        out += digits;
    }

    QLocale locale_;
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

// Formats entry dates for one Read: the locale's patterns are compiled once, and equal date
// words and equal time words (common in one archive) are formatted once.
class EntryDateFormatter::Impl
{
public:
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
        if (!d.valid)
            return format(QDate(1601, 1, 1), QTime(0, 0));
        auto di = dates_.find(date);
        if (di == dates_.end())
            di = dates_.insert(date, date_.format(QDate(d.year, d.month, d.day), QTime(0, 0)));
        if (d.hour == 0 && d.minute == 0 && d.second == 0)
            return di.value();
        auto ti = times_.find(time);
        if (ti == times_.end())
            ti = times_.insert(time, time_.format(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second)));
        QString text;
        text.reserve(di.value().size() + 1 + ti.value().size());
        text += di.value();
        text += QLatin1Char(' ');
        text += ti.value();
        return text;
    }

private:
    QLocale locale_;
    CompiledFormat date_;
    CompiledFormat time_;
    QHash<quint16, QString> dates_;
    QHash<quint16, QString> times_;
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

EntryList::EntryList() = default;
EntryList::~EntryList() = default;

void EntryList::clear()
{
    compact_.clear();
    compact_.shrink_to_fit();
    names_.clear();
    names_.shrink_to_fit();
    built_.clear();
    built_.shrink_to_fit();
    dates_.reset();
}

void EntryList::reserve(size_t n)
{
    compact_.reserve(n);
    built_.reserve(n);
}

void EntryList::append(const LocalEntry& e)
{
    if (!dates_)
        dates_ = std::make_unique<EntryDateFormatter>();
    Compact c;
    c.headerOffset = e.headerOffset;
    c.compressedSize = e.compressedSize;
    c.uncompressedSize = e.uncompressedSize;
    c.nameStart = names_.size();
    c.crc = e.crc;
    c.nameLength = e.nameLength;
    c.extraLength = e.extraLength;
    c.version = e.version;
    c.flag = e.flag;
    c.method = e.method;
    c.dosTime = e.dosTime;
    c.dosDate = e.dosDate;
    names_.append(e.name);
    compact_.push_back(c);
    built_.emplace_back();
}

const ZipFileEntry& EntryList::operator[](size_t i) const
{
    if (!built_[i])
        built_[i] = std::make_unique<ZipFileEntry>(build(compact_[i]));
    return *built_[i];
}

ZipFileEntry& EntryList::operator[](size_t i)
{
    const EntryList& self = *this;
    return const_cast<ZipFileEntry&>(self[i]);
}

std::string_view EntryList::rawName(size_t i) const
{
    const Compact& c = compact_[i];
    return std::string_view(names_.data() + c.nameStart, c.nameLength);
}

QString EntryList::name(size_t i) const
{
    return decodeName(rawName(i), compact_[i].flag);
}

ZipFileEntry EntryList::build(const Compact& c) const
{
    const std::string_view raw(names_.data() + c.nameStart, c.nameLength);
    ZipFileEntry z;
    z.RawName = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
    z.LocalHeaderOffset = c.headerOffset;
    const QString name = decodeName(raw, c.flag);
    // A folder entry, or one without a name: a blank record that keeps the place of the
    // entries after it.
    if (name.isEmpty() || name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')))
        return z;
    z.CompressedSize64 = c.compressedSize;
    z.UncompressedSize64 = c.uncompressedSize;
    z.Crc = c.crc;
    z.DosDate = c.dosDate;
    z.DosTime = c.dosTime;
    z.Version = static_cast<qint16>(c.version);
    z.Flag = static_cast<qint16>(c.flag);
    z.CompressionMethod = static_cast<qint16>(c.method);
    z.FileDateTime = dates_->formatWords(c.dosDate, c.dosTime);
    z.CRC32 = static_cast<qint32>(c.crc);
    z.CompressedSize = static_cast<qint32>(static_cast<quint32>(c.compressedSize));
    z.UncompressedSize = static_cast<qint32>(static_cast<quint32>(c.uncompressedSize));
    z.FileNameLength = static_cast<qint16>(c.nameLength);
    z.ExtraFieldLength = static_cast<qint16>(c.extraLength);
    z.Filename = name;
    return z;
}

} // namespace quill

QDateTime ZipFileEntry::EntryDateTime() const
{
    const quill::DosDateTime d = quill::DecodeDosDateTime(DosDate, DosTime);
    return QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second));
}
