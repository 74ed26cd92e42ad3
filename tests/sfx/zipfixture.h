#pragma once
// A ZIP archive written with libzip for the tests of the ZIP-carrying stub.

#include "tests/sfx/sfxfixture.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

namespace sfxtest
{

// Writes the archive and returns its bytes; a name ending in "/" is a folder entry.
inline QByteArray makeZip(const QString& path, const std::vector<std::pair<std::string, QByteArray>>& items)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return {};
    for (const auto& [name, data] : items) {
        if (name.back() == '/') {
            zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip frees the copy with the source; an empty entry needs none.
        void* copy = nullptr;
        if (!data.isEmpty()) {
            copy = std::malloc(size_t(data.size()));
            std::memcpy(copy, data.constData(), size_t(data.size()));
        }
        zip_file_add(
            z, name.c_str(), zip_source_buffer(z, copy, zip_uint64_t(data.size()), copy ? 1 : 0), ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return {};
    }
    return readAll(path);
}

} // namespace sfxtest
