#pragma once
// ecExtract: the cabinet extractor control. Setting CabinetPath lists the cabinet; its file list
// hands out one item per file (1-based positions), which can be marked and then written into
// a folder by ExtractMarked. Every failure is thrown as a quill::Error.

#include "platform/cabinet/cabreader.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class ecExtract;

// One file of the cabinet.
class ecFileItem
{
public:
    QString CabItemName() const { return m_name; }
    // Sizes are unsigned 32-bit in a cabinet; 64-bit here so none shows negative.
    qint64 CabItemSize() const { return m_size; }
    bool ExtractMark() const { return m_mark; }
    void setExtractMark(bool mark) { m_mark = mark; }
    // The 1-based position of the file in the list; stays the file's own whatever a view does.
    qint32 Index() const { return m_index; }

private:
    friend class ecFileList;
    QString m_name;
    qint64 m_size = 0;
    qint32 m_index = 0;
    bool m_mark = false;
};

// The files of the bound cabinet, in the cabinet's order.
class ecFileList
{
public:
    qint32 Count() const { return static_cast<qint32>(m_items.size()); }
    // The item at position 1..Count(); throws quill::Error (subscript out of range) otherwise.
    // Positions are 32-bit: a cabinet set may hold more than 32767 files.
    ecFileItem& ItemAt(qint32 position);
    const ecFileItem& ItemAt(qint32 position) const;
    void ClearMarks();

private:
    friend class ecExtract;
    void fill(const std::vector<quill::cab::CabEntry>& entries);
    std::vector<ecFileItem> m_items;
};

class ecExtract : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString CabinetPath READ CabinetPath WRITE setCabinetPath)

public:
    explicit ecExtract(QObject* parent = nullptr);
    ~ecExtract() override;

    QString CabinetPath() const { return m_path; }
    // Binds the control to the cabinet at path and lists it. On failure the list is empty
    // and a quill::Error is thrown.
    void setCabinetPath(const QString& path);

    ecFileList& CabFileList() { return m_list; }
    const ecFileList& CabFileList() const { return m_list; }

    // Writes every marked file into folder (folder parts of the stored names are created below
    // it; existing files of the same name are replaced). Every marked file is tried; throws
    // quill::Error when any could not be written. Names that would leave folder are refused.
    void ExtractMarked(const QString& folder);

private:
    QString m_path;
    quill::cab::CabReader m_reader;
    ecFileList m_list;
};
