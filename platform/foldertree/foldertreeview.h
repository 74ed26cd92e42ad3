#pragma once
// FolderTreeview: the folder tree of the add, extract and split windows. Shows the machine's
// folders (the home folder and the file-system root, below a "computer" node that is no
// folder), loads each folder's sub-folders when it is first opened, and raises FolderChange
// whenever the selection changes, by the user or by SelectedFolderPath.
//
// Everything happens on the caller's thread: the folders are read synchronously, so a
// FolderChange raised by a write has been handled when the write returns.

#include <QIcon>
#include <QString>
#include <QTreeWidget>

class FolderTreeview : public QTreeWidget
{
    Q_OBJECT

public:
    explicit FolderTreeview(QWidget* parent = nullptr);
    ~FolderTreeview() override;

    // The full path of the selected folder; empty when the selected node is no folder (or
    // nothing is selected).
    QString SelectedFolderPath() const;
    // Selects and shows the folder at path, then raises FolderChange (also when it was already
    // selected). A path that names no folder throws quill::Error and changes nothing.
    void setSelectedFolderPath(const QString& path);

    // Reads the folder structure again, keeping the selection (or its nearest existing parent;
    // FolderChange is raised only when the selected path had to change).
    void RefreshTree();

    // The node of a folder, loading the folders above it; nullptr when there is none.
    QTreeWidgetItem* itemForPath(const QString& path);

Q_SIGNALS:
    void FolderChange();

private:
    void build();
    void loadChildren(QTreeWidgetItem* item);
    QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& name, bool addHidden);
    QTreeWidgetItem* locate(const QString& absolutePath, bool addHidden);
    QTreeWidgetItem* makeFolderItem(const QString& path, const QString& text);
    void onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);

    QTreeWidgetItem* m_computer = nullptr;
    QTreeWidgetItem* m_home = nullptr;
    QTreeWidgetItem* m_root = nullptr;
    QIcon m_folderIcon; // made once: a folder of thousands of sub-folders shares one picture
    bool m_selecting = false;
};
