// The folder tree: writing and reading the selected folder, the event each selection raises,
// folders that cannot be selected, and reading the structure again.

#include "common/error.h"
#include "platform/foldertree/foldertreeview.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestFolderTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void writeSelectsAndRaises_data();
    void writeSelectsAndRaises();
    void writingTheSameFolderRaisesAgain();
    void foldersThatCannotBeSelected_data();
    void foldersThatCannotBeSelected();
    void nodeWithoutPath();
    void userSelection();
    void foldersLoadWhenOpened();
    void homeFoldersShowUnderHome();
    void refreshShowsNewFolders();
    void refreshAfterTheSelectionWasRemoved();

private:
    QTemporaryDir m_dir;
    QString m_root; // the temporary folder without links, as the tree reports it
};

void TestFolderTree::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = QDir(m_dir.path()).canonicalPath();
    for (const char* p : { "alpha/beta/gamma", "alpha/Delta", ".hidden/inner", "with space/é" })
        QVERIFY(QDir(m_root).mkpath(p));
    QFile f(m_root + "/alpha/file.txt");
    QVERIFY(f.open(QIODevice::WriteOnly));
}

void TestFolderTree::writeSelectsAndRaises_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::newRow("folder") << "alpha"
                            << "alpha";
    QTest::newRow("deep folder, parents not yet read") << "alpha/beta/gamma"
                                                       << "alpha/beta/gamma";
    QTest::newRow("trailing separator") << "alpha/beta/"
                                        << "alpha/beta";
    QTest::newRow("dot parts") << "alpha/./beta/../Delta"
                               << "alpha/Delta";
    QTest::newRow("hidden folder") << ".hidden/inner"
                                   << ".hidden/inner";
    QTest::newRow("blank and accent") << "with space/é"
                                      << "with space/é";
}

void TestFolderTree::writeSelectsAndRaises()
{
    QFETCH(QString, written);
    QFETCH(QString, read);
    FolderTreeview tree;
    QStringList seen;
    connect(&tree, &FolderTreeview::FolderChange, this, [&] { seen << tree.SelectedFolderPath(); });
    tree.setSelectedFolderPath(m_root + "/" + written);
    // Raised before the write returned, with the new folder already readable.
    QCOMPARE(seen, QStringList { m_root + "/" + read });
    QCOMPARE(tree.SelectedFolderPath(), m_root + "/" + read);
    QVERIFY(tree.currentItem()->isSelected());
    for (QTreeWidgetItem* p = tree.currentItem()->parent(); p; p = p->parent())
        QVERIFY(p->isExpanded());
}

void TestFolderTree::writingTheSameFolderRaisesAgain()
{
    FolderTreeview tree;
    QSignalSpy spy(&tree, &FolderTreeview::FolderChange);
    tree.setSelectedFolderPath(m_root + "/alpha");
    tree.setSelectedFolderPath(m_root + "/alpha");
    QCOMPARE(spy.count(), 2);
}

void TestFolderTree::foldersThatCannotBeSelected_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing folder") << m_root + "/alpha/missing";
    QTest::newRow("below a missing folder") << m_root + "/missing/deeper";
    QTest::newRow("a file") << m_root + "/alpha/file.txt";
    QTest::newRow("empty text") << QString();
}

void TestFolderTree::foldersThatCannotBeSelected()
{
    QFETCH(QString, path);
    FolderTreeview tree;
    tree.setSelectedFolderPath(m_root + "/alpha/beta");
    QSignalSpy spy(&tree, &FolderTreeview::FolderChange);
    try {
        tree.setSelectedFolderPath(path);
        QFAIL("no error raised");
    } catch (const quill::Error& e) {
        QCOMPARE(e.number(), quill::err::PathNotFound);
    }
    QCOMPARE(spy.count(), 0);
    QCOMPARE(tree.SelectedFolderPath(), m_root + "/alpha/beta");
}

void TestFolderTree::nodeWithoutPath()
{
    FolderTreeview tree;
    tree.setSelectedFolderPath(m_root);
    QStringList seen;
    connect(&tree, &FolderTreeview::FolderChange, this, [&] { seen << tree.SelectedFolderPath(); });
    QTreeWidgetItem* computer = tree.topLevelItem(0);
    QVERIFY(computer);
    tree.setCurrentItem(computer);
    QCOMPARE(seen, QStringList { QString() });
    QCOMPARE(tree.SelectedFolderPath(), QString());
}

void TestFolderTree::userSelection()
{
    FolderTreeview tree;
    tree.show();
    tree.setSelectedFolderPath(m_root + "/alpha");
    QTreeWidgetItem* alpha = tree.currentItem();
    alpha->setExpanded(true);
    QTreeWidgetItem* beta = nullptr;
    for (int i = 0; i < alpha->childCount(); ++i) {
        if (alpha->child(i)->text(0) == "beta")
            beta = alpha->child(i);
    }
    QVERIFY(beta);
    QStringList seen;
    connect(&tree, &FolderTreeview::FolderChange, this, [&] { seen << tree.SelectedFolderPath(); });
    tree.scrollToItem(beta);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(beta).center());
    QCOMPARE(seen, QStringList { m_root + "/alpha/beta" });
    // Clicking the selected folder again changes nothing and raises nothing.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(beta).center());
    QCOMPARE(seen.size(), 1);
}

void TestFolderTree::foldersLoadWhenOpened()
{
    FolderTreeview tree;
    QTreeWidgetItem* alpha = tree.itemForPath(m_root + "/alpha");
    QVERIFY(alpha);
    // Read when first opened, at once, sorted without regard to case; hidden folders wait
    // until they are asked for.
    QCOMPARE(alpha->childCount(), 0);
    alpha->setExpanded(true);
    QStringList names;
    for (int i = 0; i < alpha->childCount(); ++i)
        names << alpha->child(i)->text(0);
    QCOMPARE(names, (QStringList { "beta", "Delta" }));

    QTreeWidgetItem* root = alpha->parent();
    root->setExpanded(true);
    for (int i = 0; i < root->childCount(); ++i)
        QVERIFY(root->child(i)->text(0) != ".hidden");
    QVERIFY(tree.itemForPath(m_root + "/.hidden"));
}

void TestFolderTree::homeFoldersShowUnderHome()
{
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", (m_root + "/alpha").toLocal8Bit());
    FolderTreeview tree;
    tree.setSelectedFolderPath(m_root + "/alpha/beta/gamma");
    QTreeWidgetItem* top = tree.currentItem();
    while (top->parent() && top->parent()->parent())
        top = top->parent();
    QCOMPARE(top->data(0, Qt::UserRole).toString(), m_root + "/alpha");
    QCOMPARE(tree.SelectedFolderPath(), m_root + "/alpha/beta/gamma");
    qputenv("HOME", oldHome);
}

void TestFolderTree::refreshShowsNewFolders()
{
    FolderTreeview tree;
    tree.setSelectedFolderPath(m_root + "/alpha");
    QTreeWidgetItem* alpha = tree.currentItem();
    alpha->setExpanded(true);
    const int before = alpha->childCount();
    QVERIFY(QDir(m_root).mkpath("alpha/new one"));
    QCOMPARE(tree.currentItem()->childCount(), before); // not read again by itself

    QSignalSpy spy(&tree, &FolderTreeview::FolderChange);
    tree.RefreshTree();
    QCOMPARE(spy.count(), 0); // the selection stayed
    QCOMPARE(tree.SelectedFolderPath(), m_root + "/alpha");
    tree.currentItem()->setExpanded(true);
    QStringList names;
    for (int i = 0; i < tree.currentItem()->childCount(); ++i)
        names << tree.currentItem()->child(i)->text(0);
    QCOMPARE(names, (QStringList { "beta", "Delta", "new one" }));

    // The extract window's new-folder step: refresh, then select the new folder.
    tree.setSelectedFolderPath(m_root + "/alpha/new one");
    QCOMPARE(spy.count(), 1);
    QVERIFY(QDir(m_root).rmdir("alpha/new one"));
}

void TestFolderTree::refreshAfterTheSelectionWasRemoved()
{
    QVERIFY(QDir(m_root).mkpath("doomed/child"));
    FolderTreeview tree;
    tree.setSelectedFolderPath(m_root + "/doomed/child");
    QVERIFY(QDir(m_root + "/doomed").removeRecursively());
    QStringList seen;
    connect(&tree, &FolderTreeview::FolderChange, this, [&] { seen << tree.SelectedFolderPath(); });
    tree.RefreshTree();
    QCOMPARE(seen, QStringList { m_root });
    QCOMPARE(tree.SelectedFolderPath(), m_root);
}

QTEST_MAIN(TestFolderTree)
#include "tst_foldertree.moc"
