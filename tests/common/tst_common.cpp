// The shared helpers: DOS dates, wildcard matching, name decoding and safe output paths.

#include "common/dosdate.h"
#include "common/namecodec.h"
#include "common/safepath.h"
#include "common/wildcard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

class TestCommon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dosDate_data();
    void dosDate();
    void wildcard_data();
    void wildcard();
    void zipNames_data();
    void zipNames();
    void splitSafeName_data();
    void splitSafeName();
    void safeOutputWritesInsideOnly();
    void safeOutputNeverFollowsLinks();
    void safeOutputKeepsExistingWithoutOverwrite();
    void safeOutputAbandonLeavesNothing();
    void safeOutputReplacesWhole_data();
    void safeOutputReplacesWhole();
};

static quint16 makeDate(int y, int m, int d)
{
    return static_cast<quint16>(((y - 1980) << 9) | (m << 5) | d);
}

static quint16 makeTime(int h, int mi, int s)
{
    return static_cast<quint16>((h << 11) | (mi << 5) | (s / 2));
}

void TestCommon::dosDate_data()
{
    QTest::addColumn<int>("date");
    QTest::addColumn<int>("time");
    QTest::addColumn<QString>("expected"); // y-m-d h:m:s

    QTest::newRow("christmas 2006") << int(makeDate(2006, 12, 25)) << int(makeTime(13, 45, 30))
                                    << "2006-12-25 13:45:30";
    QTest::newRow("first DOS day") << int(makeDate(1980, 1, 1)) << 0 << "1980-01-01 0:0:0";
    QTest::newRow("last DOS year") << int(makeDate(2107, 12, 31)) << int(makeTime(23, 59, 58)) << "2107-12-31 23:59:58";
    QTest::newRow("leap day") << int(makeDate(2008, 2, 29)) << 0 << "2008-02-29 0:0:0";
    QTest::newRow("29 Feb of a common year") << int(makeDate(2007, 2, 29)) << 0 << "1601-01-01 0:0:0";
    QTest::newRow("month 0") << 0 << 0 << "1601-01-01 0:0:0";
    QTest::newRow("month 13") << int(makeDate(2000, 13, 1)) << 0 << "1601-01-01 0:0:0";
    QTest::newRow("31 April") << int(makeDate(2000, 4, 31)) << 0 << "1601-01-01 0:0:0";
    QTest::newRow("day 0") << int(makeDate(2000, 4, 0)) << 0 << "1601-01-01 0:0:0";
    QTest::newRow("hour 24") << int(makeDate(2000, 4, 1)) << int(makeTime(24, 0, 0)) << "1601-01-01 0:0:0";
    QTest::newRow("minute 60") << int(makeDate(2000, 4, 1)) << int(makeTime(1, 60, 0)) << "1601-01-01 0:0:0";
    QTest::newRow("62 seconds") << int(makeDate(2000, 4, 1)) << (31 | (1 << 5)) << "1601-01-01 0:0:0";
}

void TestCommon::dosDate()
{
    QFETCH(int, date);
    QFETCH(int, time);
    QFETCH(QString, expected);
    const quill::DosDateTime d = quill::DecodeDosDateTime(static_cast<uint16_t>(date), static_cast<uint16_t>(time));
    const QString got
        = QString::asprintf("%04d-%02d-%02d %d:%d:%d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    QCOMPARE(got, expected);
    QCOMPARE(d.valid, !expected.startsWith("1601"));
    if (d.valid) {
        uint16_t date2 = 0, time2 = 0;
        quill::EncodeDosDateTime(d, date2, time2);
        QCOMPARE(int(date2), date);
        QCOMPARE(int(time2), time);
    }
}

void TestCommon::wildcard_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("match");

    QTest::newRow("star all") << "readme.txt"
                              << "*" << true;
    QTest::newRow("star matches empty") << ""
                                        << "*" << true;
    QTest::newRow("empty pattern empty text") << ""
                                              << "" << true;
    QTest::newRow("empty pattern") << "a"
                                   << "" << false;
    QTest::newRow("star dot star") << "readme.txt"
                                   << "*.*" << true;
    QTest::newRow("star dot star without dot") << "readme"
                                               << "*.*" << false;
    QTest::newRow("suffix any case") << "NOTES.TXT"
                                     << "*.txt" << true;
    QTest::newRow("suffix other") << "notes.txt.bak"
                                  << "*.txt" << false;
    QTest::newRow("question one char") << "a1.txt"
                                       << "a?.txt" << true;
    QTest::newRow("question needs a char") << "a.txt"
                                           << "a?.txt" << false;
    QTest::newRow("digit") << "file7"
                           << "file#" << true;
    QTest::newRow("digit refuses letter") << "filex"
                                          << "file#" << false;
    QTest::newRow("list") << "b.txt"
                          << "[abc].txt" << true;
    QTest::newRow("list miss") << "d.txt"
                               << "[abc].txt" << false;
    QTest::newRow("range") << "m.txt"
                           << "[a-z].txt" << true;
    QTest::newRow("range case") << "M.txt"
                                << "[a-z].txt" << true;
    QTest::newRow("negated list") << "d.txt"
                                  << "[!abc].txt" << true;
    QTest::newRow("negated list miss") << "a.txt"
                                       << "[!abc].txt" << false;
    QTest::newRow("brackets are a list, not the name") << "a[1].txt"
                                                       << "a[1].txt" << false;
    QTest::newRow("brackets match one") << "a1.txt"
                                        << "a[1].txt" << true;
    QTest::newRow("backtracking") << "abcabcabd"
                                  << "*abd" << true;
    QTest::newRow("two stars") << "x.tar.gz"
                               << "*.*.gz" << true;
    QTest::newRow("unclosed bracket literal") << "a[b"
                                              << "a[b" << true;
    QTest::newRow("latin-1 case") << QString::fromUtf8("ÉTÉ.TXT") << QString::fromUtf8("été.txt") << true;
    QTest::newRow("long star run ends quickly")
        << QString(4000, 'a') + "b" << QString("*a").repeated(50) + "c" << false;
}

void TestCommon::wildcard()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(bool, match);
    QCOMPARE(quill::WildcardMatch(text.toStdU32String(), pattern.toStdU32String()), match);
}

void TestCommon::zipNames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ascii") << QByteArray("docs/a.txt") << 0 << "docs/a.txt";
    QTest::newRow("utf8 flag") << QByteArray("\xc3\xa9t\xc3\xa9") << 0x800 << QString::fromUtf8("été");
    QTest::newRow("valid utf8 without flag") << QByteArray("\xe8\xa1\xa8") << 0 << QString::fromUtf8("表");
    QTest::newRow("cp437") << QByteArray("caf\x82") << 0 << QString::fromUtf8("café");
    QTest::newRow("cp437 box and sigma") << QByteArray("\xc9\xe4") << 0 << QString::fromUtf8("╔Σ");
    QTest::newRow("overlong is not utf8") << QByteArray("\xc0\xaf") << 0 << QString::fromUtf8("└»");
    QTest::newRow("surrogate is not utf8") << QByteArray("\xed\xa0\x80") << 0 << QString::fromUtf8("φáÇ");
}

void TestCommon::zipNames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, flags);
    QFETCH(QString, expected);
    const std::string got = quill::DecodeZipName(bytes.toStdString(), static_cast<uint16_t>(flags));
    QCOMPARE(QString::fromStdString(got), expected);
}

void TestCommon::splitSafeName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("parts"); // empty: refused
    QTest::addColumn<bool>("folder");

    QTest::newRow("plain") << "a.txt" << QStringList { "a.txt" } << false;
    QTest::newRow("nested") << "docs/sub/a.txt" << QStringList { "docs", "sub", "a.txt" } << false;
    QTest::newRow("backslash") << "docs\\a.txt" << QStringList { "docs", "a.txt" } << false;
    QTest::newRow("folder") << "docs/" << QStringList { "docs" } << true;
    QTest::newRow("parent") << "../x" << QStringList {} << false;
    QTest::newRow("parent inside") << "a/../../x" << QStringList {} << false;
    QTest::newRow("parent with backslashes") << "a\\..\\..\\x" << QStringList {} << false;
    QTest::newRow("absolute") << "/etc/passwd" << QStringList {} << false;
    QTest::newRow("absolute backslash") << "\\x" << QStringList {} << false;
    QTest::newRow("drive") << "C:\\x" << QStringList {} << false;
    QTest::newRow("drive relative") << "c:x" << QStringList {} << false;
    QTest::newRow("dot") << "./x" << QStringList {} << false;
    QTest::newRow("empty part") << "a//b" << QStringList {} << false;
    QTest::newRow("empty") << "" << QStringList {} << false;
    QTest::newRow("dots in a name are fine") << "..a/b..c" << QStringList { "..a", "b..c" } << false;
}

void TestCommon::splitSafeName()
{
    QFETCH(QString, name);
    QFETCH(QStringList, parts);
    QFETCH(bool, folder);
    auto got = quill::SplitSafeName(name.toStdString());
    if (parts.isEmpty()) {
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    QStringList gotParts;
    for (const auto& p : got->parts)
        gotParts << QString::fromStdString(p);
    QCOMPARE(gotParts, parts);
    QCOMPARE(got->isFolder, folder);
}

static QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void TestCommon::safeOutputWritesInsideOnly()
{
    QTemporaryDir dir;
    std::string why;
    auto out = quill::SafeOutputFile::Create(dir.path().toStdString(), { "a", "b", "c.txt" }, &why);
    QVERIFY2(out, why.c_str());
    QVERIFY(out->write("hello", 5));
    out->setModificationTime(1000000000);
    QVERIFY2(out->commit(true, &why), why.c_str());
    QCOMPARE(readAll(dir.filePath("a/b/c.txt")), QByteArray("hello"));
    QCOMPARE(QFileInfo(dir.filePath("a/b/c.txt")).lastModified().toSecsSinceEpoch(), 1000000000);
    // No temporary file stays behind.
    QCOMPARE(QDir(dir.filePath("a/b")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "c.txt" });
    // Parts that would leave the folder are refused outright.
    QVERIFY(!quill::SafeOutputFile::Create(dir.path().toStdString(), { "..", "x" }, &why));
    QVERIFY(!quill::SafeOutputFile::Create(dir.path().toStdString(), { "a/../..", "x" }, &why));
}

void TestCommon::safeOutputNeverFollowsLinks()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    QVERIFY(QDir(dir.path()).mkdir("dest"));
    const QString dest = dir.filePath("dest");
    // A link to a folder outside: writing through it is refused.
    QVERIFY(QFile::link(outside.path(), dest + "/sub"));
    std::string why;
    QVERIFY(!quill::SafeOutputFile::Create(dest.toStdString(), { "sub", "x.txt" }, &why));
    QVERIFY(!quill::SafeMakeFolders(dest.toStdString(), { "sub", "deeper" }, &why));
    QVERIFY(!QFile::exists(outside.filePath("x.txt")));
    QVERIFY(!QFile::exists(outside.filePath("deeper")));

    // A link at the target itself is replaced, never written through.
    QFile victim(outside.filePath("victim.txt"));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    QVERIFY(QFile::link(victim.fileName(), dest + "/t.txt"));
    auto out = quill::SafeOutputFile::Create(dest.toStdString(), { "t.txt" }, &why);
    QVERIFY(out);
    QCOMPARE(out->targetKind(), quill::TargetKind::Link);
    out->write("new", 3);
    QVERIFY(out->commit(true, &why));
    QCOMPARE(readAll(victim.fileName()), QByteArray("keep"));
    QVERIFY(!QFileInfo(dest + "/t.txt").isSymLink());
    QCOMPARE(readAll(dest + "/t.txt"), QByteArray("new"));
}

void TestCommon::safeOutputKeepsExistingWithoutOverwrite()
{
    QTemporaryDir dir;
    QFile old(dir.filePath("a.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    std::string why;
    auto out = quill::SafeOutputFile::Create(dir.path().toStdString(), { "a.txt" }, &why);
    QVERIFY(out);
    QCOMPARE(out->targetKind(), quill::TargetKind::File);
    out->write("new", 3);
    QVERIFY(!out->commit(false, &why));
    QCOMPARE(readAll(dir.filePath("a.txt")), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);

    // A folder of the target's name is never replaced, even with overwrite.
    QVERIFY(QDir(dir.path()).mkdir("d"));
    auto out2 = quill::SafeOutputFile::Create(dir.path().toStdString(), { "d" }, &why);
    QVERIFY(out2);
    QVERIFY(!out2->commit(true, &why));
    QVERIFY(QFileInfo(dir.filePath("d")).isDir());
}

void TestCommon::safeOutputAbandonLeavesNothing()
{
    QTemporaryDir dir;
    std::string why;
    {
        auto out = quill::SafeOutputFile::Create(dir.path().toStdString(), { "x.bin" }, &why);
        QVERIFY(out);
        out->write("partial", 7);
        // Dropped without commit, as when a CRC check fails.
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {});
}

void TestCommon::safeOutputReplacesWhole_data()
{
    QTest::addColumn<QString>("before"); // what is at the target when the file is committed
    QTest::newRow("file") << "file";
    QTest::newRow("file with a second link") << "linked";
    QTest::newRow("file removed meanwhile") << "removed";
    QTest::newRow("empty file") << "empty";
}

void TestCommon::safeOutputReplacesWhole()
{
    QFETCH(QString, before);
    QTemporaryDir dir;
    const QString target = dir.filePath("a.txt");
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    if (before != "empty")
        old.write("old contents, longer than the new ones");
    old.close();
    if (before == "linked")
        QCOMPARE(
            ::link(QFile::encodeName(target).constData(), QFile::encodeName(dir.filePath("other")).constData()), 0);

    std::string why;
    auto out = quill::SafeOutputFile::Create(dir.path().toStdString(), { "a.txt" }, &why);
    QVERIFY2(out, why.c_str());
    QVERIFY(out->write("new", 3));
    out->setModificationTime(1200000000);
    out->setPermissions(0600);
    // Until the commit the target holds what it held.
    QCOMPARE(readAll(target).size(), before == "empty" ? 0 : 38);
    if (before == "removed")
        QVERIFY(QFile::remove(target));
    QVERIFY2(out->commit(true, &why), why.c_str());

    QCOMPARE(readAll(target), QByteArray("new"));
    QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), 1200000000);
    QCOMPARE(QFileInfo(target).permissions() & 0x7777,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // The old file was replaced, never written into: another link to it still reads the old data.
    QStringList expected { "a.txt" };
    if (before == "linked") {
        QCOMPARE(readAll(dir.filePath("other")), QByteArray("old contents, longer than the new ones"));
        expected << "other";
    }
    // Neither the new file's temporary name nor the old file stays behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
