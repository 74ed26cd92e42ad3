#pragma once
// Quillbox: the ZIP archive control. Holds the path of one archive, lists its entries by walking
// the local file headers, and raises OnArchiveUpdate each time the list was rebuilt.

#include "control/zipfileentry.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

enum ZipAction : qint16 { zipDefault = 1, zipFreshen = 2, zipUpdate = 3 };

enum ZipLevel : qint16 {
    zipStore = 0,
    zipLevel1 = 1,
    zipSuperFast = 2,
    zipFast = 3,
    zipLevel4 = 4,
    zipNormal = 5,
    zipLevel6 = 6,
    zipLevel7 = 7,
    zipLevel8 = 8,
    zipMax = 9
};

class Quillbox : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Filename READ Filename WRITE setFilename)

public:
    explicit Quillbox(QObject* parent = nullptr);
    ~Quillbox() override;

    QString Filename() const { return m_filename; }
    // Stores the path, reads the archive, then raises OnArchiveUpdate.
    void setFilename(const QString& path);

    // Rebuilds the entry list from the archive; the number of entries, blank records included.
    qint32 Read();
    qint32 GetEntryNum() const { return static_cast<qint32>(colEntries.size()); }
    // The entry at the 1-based index; throws quill::Error outside 1..GetEntryNum().
    const ZipFileEntry& GetEntry(qint32 Index) const;

    static QString ParsePath(const QString& Path);
    static QString ParseFilename(const QString& Path);
    static QString ConvertBytesToString(qint64 Bytes);

    // The date text of an entry: the locale's short date, a blank and its long time (time
    // left out at midnight).
    static QString FormatEntryDate(const QDateTime& when);

Q_SIGNALS:
    void OnArchiveUpdate();
    void OnZipProgress(qint16 Percentage, const QString& Filename);
    void OnZipComplete(qint32 Successful);
    void OnUnzipProgress(qint16 Percentage, const QString& Filename);
    void OnUnzipComplete(qint32 Successful);
    void OnDeleteProgress(qint16 Percentage, const QString& Filename);
    void OnDeleteComplete(qint32 Successful);

private:
    QString m_filename;
    std::vector<ZipFileEntry> colEntries;
};
