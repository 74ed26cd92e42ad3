// Deleting, adding and replacing entries of archives made by other tools, with the features they
// write (data descriptors, ZIP64 records, comments, encryption, extra fields, a stub before the
// first entry): every reader the user may pick reads the result back, and what was kept is
// byte for byte what it was.

#include "common/error.h"
#include "control/quillbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <zip.h>

namespace
{

struct Run {
    int code = -1;
    QByteArray out;
};

Run run(const QString& program, const QStringList& args, const QString& cwd = {})
{
    QProcess p;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(program, args);
    p.waitForFinished(120000);
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        p.readAllStandardOutput() + p.readAllStandardError() };
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray content(char c, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += QByteArray::number(i) + c + ' ';
    return out;
}

const QByteArray kStub = QByteArray("#!/bin/sh\necho stub\nexit 0\n") + QByteArray(300, 'S');

} // namespace

class TestZipRewrite : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString root;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        for (const char* tool : { "zip", "unzip", "7zz", "bsdtar" })
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("zip, unzip, 7zz and bsdtar are needed to make the archives and read them back");
    }

    void init()
    {
        root = tmp.filePath(QTest::currentTestFunction() + QStringLiteral("-")
            + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]"), "_"));
        QDir(root).removeRecursively();
        QVERIFY(QDir().mkpath(root + "/new"));
    }

    void readBack_data()
    {
        QTest::addColumn<QString>("make"); // a shell command run in the folder of a.txt, b.txt, c.txt
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("stub"); // the archive starts with kStub
        QTest::addColumn<QString>("operation"); // delete, add, replace
        const QString files = QStringLiteral(" a.txt b.txt c.txt");
        const QList<QPair<QString, QString>> makers {
            { "plain", "zip -q in.zip" + files },
            { "data descriptors", "zip -q -" + files + " | cat > in.zip" },
            { "zip64 records", "zip -q -fz in.zip" + files },
            { "comments",
                "zip -q in.zip" + files + " && printf 'note a\\nnote b\\nnote c\\n' | zip -q -c in.zip" + files
                    + " && printf \"commentaire de l'archive\\n\" | zip -q -z in.zip" },
            { "encrypted", "zip -q -P secret in.zip" + files },
            { "extra fields (7-Zip)", "7zz a -tzip -bd -mtc=on in.zip" + files + " > /dev/null" },
            { "stub, offsets adjusted", "zip -q t.zip" + files + " && cat stub t.zip > in.zip && zip -q -A in.zip" },
            { "stub, offsets as written", "zip -q t.zip" + files + " && cat stub t.zip > in.zip" },
        };
        // The list follows the local headers from the start of the file: what it shows of a
        // stubbed archive is not all of it, so only additions are tried there.
        for (const auto& [name, make] : makers)
            for (const char* op : { "delete", "add", "replace" })
                if (!name.startsWith("stub") || QByteArray(op) != "delete")
                    QTest::newRow(qPrintable(name + " / " + op)) << make << QString(name == "encrypted" ? "secret" : "")
                                                                 << name.startsWith("stub") << QString(op);
    }
    void readBack()
    {
        QFETCH(QString, make);
        QFETCH(QString, password);
        QFETCH(bool, stub);
        QFETCH(QString, operation);
        const QByteArray a = content('a', 3000), b = content('b', 2000), c = content('c', 10);
        writeFile(root + "/a.txt", a);
        writeFile(root + "/b.txt", b);
        writeFile(root + "/c.txt", c);
        writeFile(root + "/stub", kStub);
        QCOMPARE(run("bash", { "-c", make }, root).code, 0);
        const QString archive = root + "/in.zip";
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(archive, mode));
        const QByteArray before = readFile(archive);
        const QByteArray comment = run("unzip", { "-z", archive }).out;

        // libzip's consistency checks refuse streamed archives (local headers without sizes): the
        // result must pass them whenever the original did.
        int err = 0;
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        const int libzipFlags = za ? ZIP_RDONLY | ZIP_CHECKCONS : ZIP_RDONLY;
        if (za)
            zip_close(za);

        Quillbox box;
        box.setFilename(archive);
        if (!stub)
            QCOMPARE(box.GetEntryNum(), 3);
        QStringList names { "a.txt", "b.txt", "c.txt" };
        QMap<QString, QByteArray> expected { { "a.txt", a }, { "b.txt", b }, { "c.txt", c } };
        const QByteArray fresh = content('n', 500);
        if (operation == "delete") {
            QCOMPARE(box.Delete({ "b.txt" }), 1);
            names.removeOne("b.txt");
            expected.remove("b.txt");
        } else if (operation == "add") {
            writeFile(root + "/new/new.txt", fresh);
            QCOMPARE(box.Add({ root + "/new/new.txt" }, zipDefault, false, false, false, zipNormal), 1);
            names << "new.txt";
            expected["new.txt"] = fresh;
        } else {
            writeFile(root + "/new/a.txt", fresh);
            QCOMPARE(box.Add({ root + "/new/a.txt" }, zipDefault, false, false, false, zipNormal), 1);
            expected["a.txt"] = fresh;
        }
        const QByteArray after = readFile(archive);
        QVERIFY(after != before);
        // The new archive took the old one's place and mode; nothing is left beside it, hidden or not.
        QCOMPARE(QFile::permissions(archive) & 0x7077, mode); // owner, group, others
        QCOMPARE(QDir(root).entryList({ ".*" }, QDir::Files | QDir::Hidden | QDir::System), QStringList());
        if (stub)
            QVERIFY(after.startsWith(kStub));
        // The control's own list follows the new archive.
        if (!stub)
            QCOMPARE(box.GetEntryNum(), static_cast<qint32>(names.size()));

        // Every reader: Info-ZIP, 7-Zip, libarchive and libzip with its consistency checks.
        const QStringList pass = password.isEmpty() ? QStringList() : QStringList { "-P", password };
        const Run unzipTest = run("unzip", pass + QStringList { "-tq", archive });
        QVERIFY2(unzipTest.code == 0, unzipTest.out.constData());
        const Run sevenTest = run("7zz", { "t", "-bd", "-p" + password, archive });
        QVERIFY2(sevenTest.code == 0, sevenTest.out.constData());
        const Run bsd = run("bsdtar", { "-tf", archive });
        QCOMPARE(bsd.code, 0);
        QStringList listed = QString::fromUtf8(bsd.out).split('\n', Qt::SkipEmptyParts);
        listed.sort();
        QStringList want = names;
        want.sort();
        QCOMPARE(listed, want);
        za = zip_open(QFile::encodeName(archive).constData(), libzipFlags, &err);
        QVERIFY2(za, qPrintable(QString::number(err)));
        QCOMPARE(zip_get_num_entries(za, 0), static_cast<zip_int64_t>(names.size()));
        zip_close(za);

        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(run("unzip", pass + QStringList { "-p", archive, it.key() }).out, it.value());
        QCOMPARE(run("unzip", { "-z", archive }).out, comment);
        if (make.contains("-c in.zip")) {
            const QByteArray notes = run("unzip", { "-l", "-v", archive }).out + run("zipinfo", { "-v", archive }).out;
            QVERIFY(notes.contains("note c"));
            QCOMPARE(notes.contains("note b"), operation != "delete");
        }
    }

    // A stub followed by an empty archive (a self-extractor made before anything was added): the
    // first file added goes after the stub, which stays.
    void emptyArchiveBehindStub()
    {
        const QString archive = root + "/in.zip";
        writeFile(archive, kStub + QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        writeFile(root + "/new/new.txt", "nouveau");
        Quillbox box;
        box.setFilename(archive);
        QCOMPARE(box.Add({ root + "/new/new.txt" }, zipDefault, false, false, false, zipNormal), 1);
        QVERIFY(readFile(archive).startsWith(kStub));
        QCOMPARE(run("unzip", { "-tq", archive }).code, 0);
        QCOMPARE(run("7zz", { "t", "-bd", archive }).code, 0);
        QCOMPARE(run("unzip", { "-p", archive, "new.txt" }).out, QByteArray("nouveau"));
    }

    // An archive whose walk of local headers ends cut (a header gives more data than the file
    // holds) is not all listed; its directory is whole, yet nothing is written to it: the rewrite
    // would carry the unlisted entries on unseen.
    void damagedArchiveRefused_data()
    {
        QTest::addColumn<int>("at"); // which local header is damaged (0 the first)
        QTest::addColumn<int>("listed");
        QTest::newRow("first entry: nothing listed") << 0 << 0;
        QTest::newRow("second entry: the first listed") << 1 << 1;
    }
    void damagedArchiveRefused()
    {
        QFETCH(int, at);
        QFETCH(int, listed);
        writeFile(root + "/a.txt", "alpha");
        writeFile(root + "/b.txt", "bravo");
        QCOMPARE(run("bash", { "-c", "zip -q -0 -X in.zip a.txt b.txt" }, root).code, 0);
        const QString archive = root + "/in.zip";
        QByteArray bytes = readFile(archive);
        const int header = at == 0 ? 0 : 30 + 5 + 5; // stored, no extra field
        QCOMPARE(bytes.mid(header, 4), QByteArray("PK\x03\x04", 4));
        bytes[header + 20] = '\x77'; // the local compressed size, far past the end
        writeFile(archive, bytes);
        writeFile(root + "/new/new.txt", "nouveau");
        Quillbox box;
        if (listed == 0)
            QVERIFY_THROWS_EXCEPTION(quill::Error, box.setFilename(archive));
        else
            box.setFilename(archive);
        QCOMPARE(box.GetEntryNum(), listed);
        QVERIFY_THROWS_EXCEPTION(
            quill::Error, box.Add({ root + "/new/new.txt" }, zipDefault, false, false, false, zipNormal));
        if (listed > 0)
            QVERIFY_THROWS_EXCEPTION(quill::Error, box.DeleteEntries({ 1 }));
        QCOMPARE(readFile(archive), bytes);
        QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList({ "a.txt", "b.txt", "in.zip" }));
    }

    // A large entry count needs the ZIP64 end records; readers find every entry after a change.
    void manyEntries()
    {
        QVERIFY(QDir().mkpath(root + "/many"));
        QCOMPARE(run("bash",
                     { "-c",
                         "cd many && for i in $(seq 0 65599); do printf '' > e$i; done && cd .. && "
                         "cd many && ls | zip -q -0 ../in.zip -@" },
                     root)
                     .code,
            0);
        const QString archive = root + "/in.zip";
        Quillbox box;
        box.setFilename(archive);
        QCOMPARE(box.GetEntryNum(), 65600);
        QCOMPARE(box.Delete({ "e12345" }), 1);
        QVERIFY(run("unzip", { "-tq", archive }).code == 0);
        QCOMPARE(run("7zz", { "t", "-bd", archive }).code, 0);
        const QByteArray list = run("unzip", { "-Z1", archive }).out;
        QCOMPARE(list.count('\n'), 65599);
        QVERIFY(!list.contains("e12345\n"));
    }
};

QTEST_GUILESS_MAIN(TestZipRewrite)
#include "tst_ziprewrite.moc"
