// The associations' two readers of the user's files: the registry-shaped store and the
// mimeapps.list editor. A store that parses must write back to the same data; editing any
// mimeapps.list must make our program the default, and taking it back must leave no trace of it.

#include "platform/shell/desktopassoc.h"
#include "platform/shell/regstore.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const auto parsed = quill::shell::ParseRegistry(bytes)) {
        const QByteArray written = quill::shell::SerializeRegistry(*parsed);
        const auto again = quill::shell::ParseRegistry(written);
        if (!again || !(*again == *parsed) || quill::shell::SerializeRegistry(*again) != written)
            std::abort();
    }

    const QStringList types { QStringLiteral("application/vnd.rar"), QStringLiteral("application/x-rar") };
    const QString id = QStringLiteral("quillpak.desktop");
    const QByteArray set = quill::shell::MimeAppsSetDefault(bytes, types, id);
    const QByteArray removed = quill::shell::MimeAppsRemove(set, types, id);
    for (const QString& t : types) {
        if (!quill::shell::MimeAppsEntry(set, QStringLiteral("Default Applications"), t).contains(id))
            std::abort();
        for (const char* section : { "Default Applications", "Added Associations" })
            if (quill::shell::MimeAppsEntry(removed, QLatin1String(section), t).contains(id))
                std::abort();
    }
    // Applying again changes nothing.
    if (quill::shell::MimeAppsSetDefault(set, types, id) != set)
        std::abort();
    return 0;
}
