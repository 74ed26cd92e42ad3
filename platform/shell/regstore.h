#pragma once
// A small registry of the user's own: keys below a few roots, each with named values of a type,
// kept in one text file under the user's configuration folder. Every call reads the file afresh;
// every change rewrites it whole through a temporary file and a rename, so a failed write leaves
// the previous file as it was. A file that does not parse is never rewritten (writes fail, reads
// find nothing), so nothing in it is lost.
//
// File layout: a first line "QUILLPAK REGISTRY 1", then per key a line "[ROOT\sub\key]" followed
// by its values, "@=" for the default (unnamed) value or "\"name\"=" for a named one, then either a
// quoted text (REG_SZ, escapes \\ \" \n \r \t) or "hex(T):" and bytes in hexadecimal separated by
// commas (any type T). Blank lines and lines starting with ";" are ignored.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>

namespace quill::shell
{

// Root key handles.
inline constexpr quint32 HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr quint32 HKEY_CURRENT_USER = 0x80000001u;
inline constexpr quint32 HKEY_LOCAL_MACHINE = 0x80000002u;

// Value types.
inline constexpr quint32 REG_SZ = 1;
inline constexpr quint32 REG_EXPAND_SZ = 2;
inline constexpr quint32 REG_BINARY = 3;
inline constexpr quint32 REG_DWORD = 4;

struct RegValue {
    quint32 type = REG_SZ;
    QByteArray data; // REG_SZ: the text in UTF-8, without a terminating NUL
    bool operator==(const RegValue&) const = default;
};

// The whole store in memory. Key paths and value names compare without regard to case (ASCII),
// as the registry does; the spelling first given is kept.
struct RegData {
    struct Key {
        QString path; // "HKEY_CLASSES_ROOT\.zip"
        std::map<QString, std::pair<QString, RegValue>> values; // folded name -> (name, value)
        bool operator==(const Key&) const = default;
    };
    std::map<QString, Key> keys; // folded path -> key
    bool operator==(const RegData&) const = default;
};

// Parses a store file; nullopt when it is not one (the reason in *error when given).
std::optional<RegData> ParseRegistry(const QByteArray& bytes, QString* error = nullptr);
// The file's bytes; ParseRegistry gives the same data back.
QByteArray SerializeRegistry(const RegData& data);

class RegStore
{
public:
    // The store in the file at path.
    explicit RegStore(QString path);
    // The user's store: "Quillpak/Registry.reg" in the user's configuration folder.
    static QString DefaultPath();

    const QString& path() const { return path_; }

    // Creates the key (and nothing else) when it is missing. False when the root is unknown, a
    // name is empty or holds a control character, or the file cannot be read or written.
    bool createKey(quint32 root, const QString& subKey);
    // Sets a value of the key, creating the key when it is missing; an empty name is the default value.
    bool setValue(quint32 root, const QString& subKey, const QString& name, const RegValue& value);
    bool setString(quint32 root, const QString& subKey, const QString& name, const QString& text);
    bool keyExists(quint32 root, const QString& subKey) const;
    // The value, or nullopt when the key, the value or the store is missing or unreadable.
    std::optional<RegValue> queryValue(quint32 root, const QString& subKey, const QString& name) const;
    // Deletes one value; false when it was not there or the store cannot be written.
    bool deleteValue(quint32 root, const QString& subKey, const QString& name);

private:
    // The store, empty when the file is missing; nullopt when it cannot be read or parsed.
    std::optional<RegData> load() const;
    bool save(const RegData& data) const;

    QString path_;
};

// The full key path "ROOT\a\b" of a subkey of a root, with empty parts dropped; empty when the
// root is unknown or a part holds a control character, "[" or "]".
QString RegKeyPath(quint32 root, const QString& subKey);

} // namespace quill::shell
