#pragma once
// Shared by the manager tests: a private HOME and configuration folder, and small ZIP fixtures
// written with libzip.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <utility>
#include <vector>
#include <zip.h>

// Points HOME and XDG_CONFIG_HOME at a temporary folder for the life of the test program, so the
// settings files never touch the real user's.
class PrivateHome
{
public:
    PrivateHome()
    {
        qputenv("HOME", dir_.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toLocal8Bit());
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Writes a ZIP archive of the given entries (a name ending in "/" is a folder entry). Entries are
// stored when their data is shorter than 8 bytes, deflated otherwise.
inline bool MakeZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const auto& [name, data] : entries) {
        const QByteArray n = name.toUtf8();
        if (name.endsWith('/')) {
            if (zip_dir_add(z, n.constData(), ZIP_FL_ENC_UTF_8) < 0)
                return zip_discard(z), false;
            continue;
        }
        void* copy = malloc(size_t(std::max<qsizetype>(data.size(), 1)));
        memcpy(copy, data.constData(), size_t(data.size()));
        zip_source_t* s = zip_source_buffer(z, copy, zip_uint64_t(data.size()), 1);
        const zip_int64_t idx = zip_file_add(z, n.constData(), s, ZIP_FL_ENC_UTF_8);
        if (idx < 0)
            return zip_source_free(s), zip_discard(z), false;
        zip_set_file_compression(z, zip_uint64_t(idx), data.size() < 8 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    return zip_close(z) == 0;
}
