#pragma once
// ecCompress: the cabinet compressor control. Sources are gathered in CabSourceList, then
// BuildCabinet writes the cabinet at CabinetPath, raising CabProgress as it goes (on the
// caller's thread, once per file and at the end). Every failure is thrown as a quill::Error.

#include "platform/cabinet/cabbuilder.h"

#include <QObject>
#include <QString>

class ecSourceList
{
public:
    // The folder's files (with those of its sub-folders when recurse), stored below the
    // folder's own name.
    void AddFolderEntry(const QString& path, bool recurse);
    // One file, stored as storedName ("\" or "/" between folder parts), or under its own name
    // when storedName is empty.
    void AddFileEntry(const QString& path, const QString& storedName);
    qint32 Count() const { return static_cast<qint32>(m_builder.sources().size()); }
    void Clear() { m_builder.clear(); }

private:
    friend class ecCompress;
    quill::cab::CabBuilder m_builder;
};

class ecCompress : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString CabinetPath READ CabinetPath WRITE setCabinetPath)
    Q_PROPERTY(bool UseCompression READ UseCompression WRITE setUseCompression)

public:
    explicit ecCompress(QObject* parent = nullptr);
    ~ecCompress() override;

    QString CabinetPath() const { return m_path; }
    void setCabinetPath(const QString& path) { m_path = path; }
    bool UseCompression() const { return m_compress; }
    void setUseCompression(bool compress) { m_compress = compress; }

    ecSourceList& CabSourceList() { return m_sources; }

    // Builds the cabinet. It exists at CabinetPath when this returns; on failure nothing is
    // left there but what was there before.
    void BuildCabinet();

Q_SIGNALS:
    void CabProgress(qint16 percent);

private:
    QString m_path;
    bool m_compress = true;
    ecSourceList m_sources;
};
