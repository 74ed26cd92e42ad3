#include "platform/foldertree/foldertreeview.h"

#include "common/error.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyle>

namespace
{

constexpr int kPathRole = Qt::UserRole;
constexpr int kLoadedRole = Qt::UserRole + 1;

QString parentPath(const QString& path)
{
    int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString childPath(const QString& parent, const QString& name)
{
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

QString nameOf(const QTreeWidgetItem* item)
{
    QString path = item->data(0, kPathRole).toString();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

[[noreturn]] void throwNotFound(const QString& path)
{
    throw quill::Error(quill::err::PathNotFound, "FolderTreeview",
        QStringLiteral("Chemin d'accès introuvable : %1").arg(path).toStdString());
}

} // namespace

FolderTreeview::FolderTreeview(QWidget* parent)
    : QTreeWidget(parent)
{
    setColumnCount(1);
    header()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { loadChildren(item); });
    connect(this, &QTreeWidget::currentItemChanged, this, &FolderTreeview::onCurrentItemChanged);
    build();
}

FolderTreeview::~FolderTreeview() = default;

QTreeWidgetItem* FolderTreeview::makeFolderItem(const QString& path, const QString& text)
{
    auto item = new QTreeWidgetItem(QStringList { text });
    if (m_folderIcon.isNull())
        m_folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    item->setIcon(0, m_folderIcon);
    item->setData(0, kPathRole, path);
    item->setData(0, kLoadedRole, false);
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void FolderTreeview::build()
{
    bool was = m_selecting;
    m_selecting = true; // clearing moves the current item: no FolderChange for that
    clear();
    m_computer = new QTreeWidgetItem(this, QStringList { QStringLiteral("Poste de travail") });
    m_computer->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
    m_computer->setData(0, kPathRole, QString());
    m_computer->setData(0, kLoadedRole, true);
    m_home = makeFolderItem(QDir::cleanPath(QDir::homePath()), QStringLiteral("Dossier personnel"));
    m_home->setIcon(0, style()->standardIcon(QStyle::SP_DirHomeIcon));
    m_root = makeFolderItem(QStringLiteral("/"), QStringLiteral("/"));
    m_root->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
    m_computer->addChild(m_home);
    m_computer->addChild(m_root);
    m_computer->setExpanded(true);
    m_selecting = was;
}

void FolderTreeview::loadChildren(QTreeWidgetItem* item)
{
    if (!item || item->data(0, kLoadedRole).toBool())
        return;
    item->setData(0, kLoadedRole, true);
    const QString path = item->data(0, kPathRole).toString();
    const QFileInfoList dirs
        = QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : dirs) {
        if (!childNamed(item, info.fileName(), false))
            item->addChild(makeFolderItem(childPath(path, info.fileName()), info.fileName()));
    }
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

QTreeWidgetItem* FolderTreeview::childNamed(QTreeWidgetItem* parent, const QString& name, bool addMissing)
{
    if (addMissing)
        loadChildren(parent);
    for (int i = 0; i < parent->childCount(); ++i) {
        if (nameOf(parent->child(i)) == name)
            return parent->child(i);
    }
    if (!addMissing)
        return nullptr;
    // A hidden folder, or one made since the parent was read: shown once it is asked for.
    const QString path = childPath(parent->data(0, kPathRole).toString(), name);
    if (!QFileInfo(path).isDir())
        return nullptr;
    auto item = makeFolderItem(path, name);
    int at = 0;
    while (at < parent->childCount() && QString::compare(parent->child(at)->text(0), name, Qt::CaseInsensitive) < 0)
        ++at;
    parent->insertChild(at, item);
    parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

QTreeWidgetItem* FolderTreeview::locate(const QString& absolutePath, bool addMissing)
{
    const QString home = m_home->data(0, kPathRole).toString();
    QTreeWidgetItem* item = m_root;
    QString rest = absolutePath;
    if (home != QLatin1String("/") && (absolutePath == home || absolutePath.startsWith(home + QLatin1Char('/')))) {
        item = m_home;
        rest = absolutePath.mid(home.size());
    }
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        item = childNamed(item, part, addMissing);
        if (!item)
            return nullptr;
    }
    return item;
}

QTreeWidgetItem* FolderTreeview::itemForPath(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    return locate(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), true);
}

QString FolderTreeview::SelectedFolderPath() const
{
    QTreeWidgetItem* item = currentItem();
    return item ? item->data(0, kPathRole).toString() : QString();
}

void FolderTreeview::setSelectedFolderPath(const QString& path)
{
    if (path.isEmpty())
        throwNotFound(path);
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo(absolute).isDir())
        throwNotFound(path);
    QTreeWidgetItem* item = locate(absolute, true);
    if (!item)
        throwNotFound(path);
    m_selecting = true;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    setCurrentItem(item);
    scrollToItem(item);
    m_selecting = false;
    Q_EMIT FolderChange();
}

void FolderTreeview::RefreshTree()
{
    QTreeWidgetItem* current = currentItem();
    const bool onComputer = current == m_computer;
    const QString old = SelectedFolderPath();
    m_selecting = true;
    build();
    QString now = old;
    if (!old.isEmpty()) {
        while (now != QLatin1String("/") && !QFileInfo(now).isDir())
            now = parentPath(now);
        if (QTreeWidgetItem* item = locate(now, true)) {
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
                p->setExpanded(true);
            setCurrentItem(item);
            scrollToItem(item);
        }
    } else if (onComputer) {
        setCurrentItem(m_computer);
    }
    m_selecting = false;
    if (now != old)
        Q_EMIT FolderChange();
}

void FolderTreeview::onCurrentItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)
{
    if (!m_selecting)
        Q_EMIT FolderChange();
}
