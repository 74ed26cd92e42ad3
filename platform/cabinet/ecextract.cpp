#include "platform/cabinet/ecextract.h"

#include "common/error.h"

#include <QFile>
#include <limits>

namespace
{

const char* const kSource = "ecExtract";

} // namespace

ecFileItem& ecFileList::ItemAt(qint32 position)
{
    if (position < 1 || position > Count())
        throw quill::Error(quill::err::SubscriptOutOfRange, kSource, "Subscript out of range");
    return m_items[static_cast<size_t>(position - 1)];
}

const ecFileItem& ecFileList::ItemAt(qint32 position) const
{
    return const_cast<ecFileList*>(this)->ItemAt(position);
}

void ecFileList::ClearMarks()
{
    for (auto& item : m_items)
        item.m_mark = false;
}

void ecFileList::fill(const std::vector<quill::cab::CabEntry>& entries)
{
    m_items.clear();
    m_items.reserve(entries.size());
    qint32 index = 0;
    for (const auto& e : entries) {
        ecFileItem item;
        item.m_name = QString::fromStdString(e.displayName);
        item.m_size = e.size;
        item.m_index = ++index;
        m_items.push_back(std::move(item));
    }
}

ecExtract::ecExtract(QObject* parent)
    : QObject(parent)
{
}

ecExtract::~ecExtract() = default;

void ecExtract::setCabinetPath(const QString& path)
{
    m_path = path;
    m_list.fill({});
    m_reader.close();
    std::string why;
    if (path.isEmpty())
        throw quill::Error(quill::cab::kErrNotCabinet, kSource, "no cabinet named");
    if (!m_reader.openFile(QFile::encodeName(path).toStdString(), &why))
        throw quill::Error(quill::cab::kErrNotCabinet, kSource, why);
    if (m_reader.entries().size() > static_cast<size_t>(std::numeric_limits<qint32>::max())) {
        m_reader.close();
        throw quill::Error(quill::cab::kErrNotCabinet, kSource, "too many files");
    }
    m_list.fill(m_reader.entries());
}

void ecExtract::ExtractMarked(const QString& folder)
{
    std::vector<size_t> marked;
    for (qint32 i = 0; i < m_list.Count(); ++i) {
        if (m_list.m_items[static_cast<size_t>(i)].ExtractMark())
            marked.push_back(static_cast<size_t>(i));
    }
    if (marked.empty())
        return;
    std::string why;
    if (!m_reader.extractToFolder(marked, QFile::encodeName(folder).toStdString(), &why))
        throw quill::Error(quill::cab::kErrExtract, kSource, why);
}
