// The options and colours files: their text, reading them back whatever state they are in, and
// the colour numbers of the window system against Qt colours.

#include "manager/colors.h"
#include "manager/module1.h"
#include "manager/settingsfiles.h"
#include "testenv.h"

#include <QFile>
#include <QtTest>

using settings::Colors;
using settings::Options;

Q_DECLARE_METATYPE(settings::Options)
Q_DECLARE_METATYPE(settings::Colors)

namespace
{

Options opts(int a, int b, int c, int d, int e)
{
    return Options { qint16(a), qint16(b), qint16(c), qint16(d), qint16(e) };
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestManagerSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void readFields();
    void options_data();
    void options();
    void colors_data();
    void colors();
    void roundTrip();
    void missingFilesGiveDefaultsAndWriteNothing();
    void startUpReadsFiles_data();
    void startUpReadsFiles();
    void colorNumbers_data();
    void colorNumbers();
    void systemColorsFollowPalette();

private:
    PrivateHome home_;
};

void TestManagerSettings::init()
{
    QFile::remove(settings::OptionsPath());
    QFile::remove(settings::ColorsPath());
    ResetModule1();
}

void TestManagerSettings::readFields()
{
    const auto f = settings::ReadFields("1,,3 x\r\n-4", 6);
    QCOMPARE(f.size(), size_t(6));
    QCOMPARE(f[0], std::optional<qint64>(1));
    QVERIFY(!f[1]); // two commas: an empty field
    QCOMPARE(f[2], std::optional<qint64>(3));
    QVERIFY(!f[3]); // not a number
    QCOMPARE(f[4], std::optional<qint64>(-4));
    QVERIFY(!f[5]); // missing
    QVERIFY(!settings::ReadFields("99999999999999999999", 1)[0]);
}

void TestManagerSettings::options_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Options>("expected");
    QTest::newRow("two lines CR LF") << QByteArray("1 0 1\r\n0 1\r\n") << opts(1, 0, 1, 0, 1);
    QTest::newRow("one line") << QByteArray("1 0 1 0 1") << opts(1, 0, 1, 0, 1);
    QTest::newRow("commas") << QByteArray("1,0,1\r\n0,1\r\n") << opts(1, 0, 1, 0, 1);
    QTest::newRow("LF only") << QByteArray("0 1 1\n1 0\n") << opts(0, 1, 1, 1, 0);
    QTest::newRow("CR only") << QByteArray("0 1 1\r1 0\r") << opts(0, 1, 1, 1, 0);
    QTest::newRow("blanks and tabs") << QByteArray("  1\t 1  ,  1\r\n\r\n 1 1 ") << opts(1, 1, 1, 1, 1);
    QTest::newRow("short") << QByteArray("1 1") << opts(1, 1, 0, 0, 0);
    QTest::newRow("empty") << QByteArray() << opts(0, 0, 0, 0, 0);
    QTest::newRow("garbage") << QByteArray("\x01\xff garbage !!") << opts(0, 0, 0, 0, 0);
    QTest::newRow("out of range") << QByteArray("2 -1 1 65536 7") << opts(0, 0, 1, 0, 0);
    QTest::newRow("signed one") << QByteArray("+1 -0 1 0 1") << opts(1, 0, 1, 0, 1);
    QTest::newRow("decimal") << QByteArray("1.0 1 1 1 1") << opts(0, 1, 1, 1, 1);
}

void TestManagerSettings::options()
{
    QFETCH(QByteArray, text);
    QFETCH(Options, expected);
    QCOMPARE(settings::ParseOptions(text), expected);
}

void TestManagerSettings::colors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Colors>("expected");
    QTest::newRow("one line") << QByteArray("255 -2147483640\r\n") << Colors { 255, qint32(0x80000008u) };
    QTest::newRow("commas") << QByteArray("255,65280") << Colors { 255, 65280 };
    QTest::newRow("LF only, two lines") << QByteArray("0\n16777215\n") << Colors { 0, 16777215 };
    QTest::newRow("one value") << QByteArray("12345") << Colors { 12345, DefaultListTextColor };
    QTest::newRow("empty") << QByteArray("") << Colors {};
    QTest::newRow("garbage") << QByteArray("rouge bleu") << Colors {};
    QTest::newRow("first unreadable") << QByteArray("x 255") << Colors { DefaultListBackColor, 255 };
    QTest::newRow("beyond 24 bits") << QByteArray("16777216 33554432") << Colors {};
    QTest::newRow("unknown system colour") << QByteArray("-2147483623 -2147483617") << Colors {}; // indexes 25 and 31
    QTest::newRow("known system colours")
        << QByteArray("-2147483643 -2147483618") << Colors { qint32(0x80000005u), qint32(0x8000001Eu) };
    QTest::newRow("other negative") << QByteArray("-1 -5") << Colors {};
    QTest::newRow("beyond 32 bits") << QByteArray("4294967295 -4294967296") << Colors {};
}

void TestManagerSettings::colors()
{
    QFETCH(QByteArray, text);
    QFETCH(Colors, expected);
    QCOMPARE(settings::ParseColors(text), expected);
}

void TestManagerSettings::roundTrip()
{
    Module1.OptSkipOlder = 1;
    Module1.OptDOS83 = 1;
    Module1.ListBackColor = 0x123456;
    Module1.ListTextColor = qint32(0x80000012u);
    SauveOptions();
    QVERIFY(settings::WriteColors());
    QCOMPARE(readFile(settings::ColorsPath()), QByteArray("1193046 -2147483630\r\n"));
    ResetModule1();
    settings::ReadOptions();
    settings::ReadColors();
    QCOMPARE(Module1.OptOverwrite, qint16(0));
    QCOMPARE(Module1.OptSkipOlder, qint16(1));
    QCOMPARE(Module1.OptDOS83, qint16(1));
    QCOMPARE(Module1.ListBackColor, 0x123456);
    QCOMPARE(Module1.ListTextColor, qint32(0x80000012u));
}

void TestManagerSettings::missingFilesGiveDefaultsAndWriteNothing()
{
    Module1.OptFolders = 1; // whatever was there, a missing file leaves the options alone
    Module1.ListBackColor = 5;
    settings::ReadOptions();
    settings::ReadColors();
    QCOMPARE(Module1.OptFolders, qint16(1));
    QCOMPARE(Module1.ListBackColor, DefaultListBackColor);
    QCOMPARE(Module1.ListTextColor, DefaultListTextColor);
    QVERIFY(!QFile::exists(settings::OptionsPath()));
    QVERIFY(!QFile::exists(settings::ColorsPath()));
}

void TestManagerSettings::startUpReadsFiles_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QByteArray>("colors");
    QTest::addColumn<Options>("expectedOptions");
    QTest::addColumn<Colors>("expectedColors");
    QTest::newRow("LF only") << QByteArray("1 1 1\n1 1\n") << QByteArray("65280 255\n") << opts(1, 1, 1, 1, 1)
                             << Colors { 65280, 255 };
    QTest::newRow("garbage") << QByteArray("\0\0\0", 3) << QByteArray("\xff\xfe") << opts(0, 0, 0, 0, 0) << Colors {};
    QTest::newRow("out of range") << QByteArray("3 1 1 1 9") << QByteArray("-16777216 99999999") << opts(0, 1, 1, 1, 0)
                                  << Colors {};
}

void TestManagerSettings::startUpReadsFiles()
{
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, colors);
    QFETCH(Options, expectedOptions);
    QFETCH(Colors, expectedColors);
    writeFile(settings::OptionsPath(), options);
    writeFile(settings::ColorsPath(), colors);
    settings::ReadOptions();
    settings::ReadColors();
    QCOMPARE(
        opts(Module1.OptOverwrite, Module1.OptSkipOlder, Module1.OptFolders, Module1.OptDOS83, Module1.OptDirNames),
        expectedOptions);
    QCOMPARE((Colors { Module1.ListBackColor, Module1.ListTextColor }), expectedColors);
    // Reading never rewrites them.
    QCOMPARE(readFile(settings::OptionsPath()), options);
    QCOMPARE(readFile(settings::ColorsPath()), colors);
}

void TestManagerSettings::colorNumbers_data()
{
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QColor>("color");
    QTest::newRow("white") << 16777215 << QColor(255, 255, 255);
    QTest::newRow("red is the low byte") << 0x0000FF << QColor(255, 0, 0);
    QTest::newRow("green") << 0x00FF00 << QColor(0, 255, 0);
    QTest::newRow("blue is the high byte") << 0xFF0000 << QColor(0, 0, 255);
    QTest::newRow("mixed") << 0x563412 << QColor(0x12, 0x34, 0x56);
    QTest::newRow("black") << 0 << QColor(0, 0, 0);
}

void TestManagerSettings::colorNumbers()
{
    QFETCH(qint32, number);
    QFETCH(QColor, color);
    QCOMPARE(ColorFromNumber(number, QPalette()), color);
    QCOMPARE(NumberFromColor(color), number);
    QCOMPARE(NumberFromColor(QColor(color.red(), color.green(), color.blue(), 10)), number); // alpha dropped
}

void TestManagerSettings::systemColorsFollowPalette()
{
    QPalette p;
    p.setColor(QPalette::Active, QPalette::Text, QColor(1, 2, 3));
    p.setColor(QPalette::Active, QPalette::Base, QColor(4, 5, 6));
    QCOMPARE(ColorFromNumber(qint32(0x80000008u), p), QColor(1, 2, 3)); // window text
    QCOMPARE(ColorFromNumber(qint32(0x80000005u), p), QColor(4, 5, 6)); // window background
    for (int i = 0; i <= 30; ++i) {
        const qint32 n = qint32(0x80000000u | quint32(i));
        QCOMPARE(IsColorNumber(n), i != 25);
        QCOMPARE(ColorFromNumber(n, p).isValid(), i != 25);
    }
    QVERIFY(!ColorFromNumber(0x1000000, p).isValid());
    QVERIFY(!ColorFromNumber(-1, p).isValid());
}

QTEST_MAIN(TestManagerSettings)
#include "tst_manager_settings.moc"
