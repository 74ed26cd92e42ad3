/*
 * Bridges the Qt control to CabBuilder: paths go through QFile::encodeName into local file names,
 * and BuildCabinet turns a false result into a thrown quill::Error.
 */
#include "platform/cabinet/eccompress.h"

#include "common/error.h"
#include "platform/cabinet/cabreader.h"

#include <QFile>

void ecSourceList::AddFolderEntry(const QString& path, bool recurse)
{
    m_builder.addFolder(QFile::encodeName(path).toStdString(), recurse);
}

void ecSourceList::AddFileEntry(const QString& path, const QString& storedName)
{
    m_builder.addFile(QFile::encodeName(path).toStdString(), storedName.toStdString());
}

ecCompress::ecCompress(QObject* parent)
    : QObject(parent)
{
}

ecCompress::~ecCompress() = default;

void ecCompress::BuildCabinet()
{
    if (m_path.isEmpty())
        throw quill::Error(quill::cab::kErrBuild, "ecCompress", "no cabinet path");
    m_sources.m_builder.setCompression(m_compress);
    std::string why;
    // Each progress call is emitted as CabProgress synchronously, inside build.
    auto progress = [this](int percent) { Q_EMIT CabProgress(static_cast<qint16>(percent)); };
    if (!m_sources.m_builder.build(QFile::encodeName(m_path).toStdString(), progress, &why))
        throw quill::Error(quill::cab::kErrBuild, "ecCompress", why);
}
