#pragma once
// The options file "QuillzOptions.cfg" and the colours file "QuillzCouleurs.cfg": their text form
// (written with CR LF, read with any line end) and their reading and writing in ConfigFolder().

#include "manager/module1.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace settings
{

inline constexpr const char* OptionsFileName = "QuillzOptions.cfg";
inline constexpr const char* ColorsFileName = "QuillzCouleurs.cfg";

struct Options {
    qint16 OptOverwrite = 0;
    qint16 OptSkipOlder = 0;
    qint16 OptFolders = 0;
    qint16 OptDOS83 = 0;
    qint16 OptDirNames = 0;
    bool operator==(const Options&) const = default;
};

struct Colors {
    qint32 ListBackColor = DefaultListBackColor;
    qint32 ListTextColor = DefaultListTextColor;
    bool operator==(const Colors&) const = default;
};

// Reads up to count free-format fields: separated by blanks, tabs, line ends (CR, LF or both) or
// one comma; two commas in a row leave an empty field. Each field is an integer or nothing
// (empty, not a number, or beyond 64 bits). Fields missing at the end are nothing.
std::vector<std::optional<qint64>> ReadFields(const QByteArray& text, int count);

// "a b c\r\nd e\r\n". Parsing keeps 0 and 1; anything else, or nothing, is 0.
QByteArray FormatOptions(const Options& o);
Options ParseOptions(const QByteArray& text);

// "back text\r\n". Parsing keeps each value that is a colour number; any other (nothing, text,
// a number out of range) falls back to its default, one value at a time.
QByteArray FormatColors(const Colors& c);
Colors ParseColors(const QByteArray& text);

// Full paths in ConfigFolder().
QString OptionsPath();
QString ColorsPath();

// Start-up reading into Module1. A missing or unreadable file leaves the defaults; no file is
// written and nothing is shown.
void ReadOptions();
void ReadColors();

// Rewrites the options file from Module1 (the folder is created when missing). The file is
// replaced whole or not at all. Throws quill::Error on failure.
void WriteOptions();
// Rewrites the colours file from Module1; false when it could not be written.
bool WriteColors();

} // namespace settings
