// The multi-file builder's window: its design, the file list and its refusals, the ".EXE" rule,
// and builds from the window, checked byte for byte and then unpacked by the stub's own window.

#include "builders/bundlex/bundlex.h"
#include "builders/huffman_encode.h"
#include "common/sfxlayout.h"
#include "platform/ui/scriptedui.h"
#include "stubs/unpakker/form1.h"
#include "tests/sfx/sfxfixture.h"
#include "tests/support/filesizelimit.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

using namespace sfxtest;
using quill::ui::Icon;
using Kind = quill::ui::ScriptedUi::Kind;

namespace
{

const QString kCaption = QStringLiteral("Bundlex v2.4.0");

} // namespace

class TestBundlex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void design_data();
    void design();
    void colours();
    void add();
    void addRefused_data();
    void addRefused();
    void addSameStoredName_data();
    void addSameStoredName();
    void addLimit();
    void remove();
    void navigate();
    void exeRule_data();
    void exeRule();
    void browse();
    void build_data();
    void build();
    void buildStates();
    void buildFails_data();
    void buildFails();
    void closeDuringBuild();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> tmp_; // TMPDIR during the test
    QByteArray oldTmp_;
    quill::ui::ScriptedUi ui_;
    std::unique_ptr<quill::ui::ScopedUi> scoped_;

    QString path(const QString& name) const { return dir_->filePath(name); }
    BundlexState state() const { return { QColor(), QColor(), path("prog") }; }
    template<class T> static T* child(QWidget& w, const char* name)
    {
        T* c = w.findChild<T*>(name);
        if (!c)
            qFatal("no child %s", name);
        return c;
    }
    static QStringList items(QWidget& w, const char* list)
    {
        QStringList out;
        auto* l = child<QListWidget>(w, list);
        for (int i = 0; i < l->count(); ++i)
            out << l->item(i)->text();
        return out;
    }
    void addFiles(FrmBundlex& f, const QStringList& paths)
    {
        ui_.answerOpen(paths);
        QTest::mouseClick(child<QPushButton>(f, "Command1"), Qt::LeftButton);
    }
    // A control's own state, whatever the tab it sits on.
    static bool ownEnabled(QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); }
    static bool nextReachable(FrmBundlex& f)
    {
        return child<QPushButton>(f, "Command5")->isEnabled() && child<QTabWidget>(f, "SSTab1")->isTabEnabled(1);
    }
};

void TestBundlex::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

void TestBundlex::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid() && tmp_->isValid());
    oldTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp_->path()));
    for (const char* folder : { "prog", "src", "out" })
        QVERIFY(QDir(dir_->path()).mkdir(folder));
    QVERIFY(writeAll(path("prog/Unpakker.Dat"),
        QByteArray("\x7f"
                   "ELF-stub\r\nlines\rand\n",
            22)
            + randomBytes(2500, 1)));
    ui_.clear();
    scoped_ = std::make_unique<quill::ui::ScopedUi>(&ui_);
}

void TestBundlex::cleanup()
{
    scoped_.reset();
    // The build's private temporary folder is gone, and nothing was left beside the sources.
    QCOMPARE(entries(tmp_->path()), QStringList());
    for (const QString& name : entries(path("src")))
        QVERIFY2(!name.endsWith('_') && !name.startsWith('.'), qPrintable(name));
    for (const QString& name : entries(path("out")))
        QVERIFY2(!name.startsWith('.'), qPrintable(name));
    if (oldTmp_.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp_);
}

void TestBundlex::design_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("Command1") << "Command1"
                              << "&Ajouter"
                              << "Ajouter un fichier à la liste" << true;
    QTest::newRow("Command2") << "Command2"
                              << "&Supprimer"
                              << "Supprime le fichier séléctionné de la liste" << true;
    QTest::newRow("Command3") << "Command3"
                              << "&Tout supprimer"
                              << "Supprime tous les fichiers de la liste" << true;
    QTest::newRow("Command5") << "Command5"
                              << "&Suivant >..."
                              << "Vers création du fichier auto-extractible..." << false;
    QTest::newRow("Command4") << "Command4"
                              << "&Quitter"
                              << "Ferme l'application" << true;
    QTest::newRow("Command6") << "Command6"
                              << "&Parcourir..."
                              << "Parcourir..." << true;
    QTest::newRow("Command9") << "Command9"
                              << "< &Précédent..."
                              << "Retour <Ajout de Fichiers>" << true;
    QTest::newRow("Command8") << "Command8"
                              << "&Quitter"
                              << "Ferme l'application" << true;
    QTest::newRow("Command7") << "Command7"
                              << "&Appliquer..."
                              << "Création du fichier auto-extractible" << false;
}

void TestBundlex::design()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(bool, enabled);
    FrmBundlex f(state());
    f.show();
    QCOMPARE(f.windowTitle(), kCaption);
    auto* b = child<QPushButton>(f, qPrintable(name));
    QCOMPARE(b->text(), text);
    QCOMPARE(b->toolTip(), tip);
    QCOMPARE(ownEnabled(b), enabled);

    auto* tabs = child<QTabWidget>(f, "SSTab1");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Ajout de Fichiers"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Nom du Fichier EXE"));
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(tabs->isTabEnabled(0) && !tabs->isTabEnabled(1));
    QCOMPARE(child<QGroupBox>(f, "Frame1")->title(), QStringLiteral("Liste des fichiers "));
    QCOMPARE(child<QGroupBox>(f, "Frame4")->title(), QStringLiteral("Non du fichier auto-extractible (.EXE ) "));
    QCOMPARE(child<QLabel>(f, "Label1")->text(), QStringLiteral("Nom du fichier EXE :"));
    QCOMPARE(child<QLabel>(f, "Label2")->text(),
        QStringLiteral("Entrez le nom du fichier auto-extractible EXE avec son chemin ou cliquez sur le bouton  < "
                       "Parcourir... > ."));
    QCOMPARE(child<QLabel>(f, "Status")->text(), QString());
    QCOMPARE(child<QLineEdit>(f, "Text3")->text(), QString());
    QVERIFY(child<QProgressBar>(f, "PG")->isHidden());
    QVERIFY(!child<QListWidget>(f, "List1")->isHidden());
    QVERIFY(child<QListWidget>(f, "Coll")->isHidden());
    for (const char* frame : { "Frame2", "Frame3", "Frame5" })
        QVERIFY(f.findChild<QGroupBox*>(frame));
}

void TestBundlex::colours()
{
    BundlexState s = state();
    s.ListBackColor = QColor(0x10, 0x20, 0x30);
    s.ListTextColor = QColor(0xF0, 0xE0, 0xD0);
    FrmBundlex f(s);
    f.show();
    for (const char* name : { "List1", "Text3" }) {
        auto* w = child<QWidget>(f, name);
        QCOMPARE(w->palette().color(QPalette::Base), s.ListBackColor);
        QCOMPARE(w->palette().color(QPalette::Text), s.ListTextColor);
    }
}

void TestBundlex::add()
{
    FrmBundlex f(state());
    f.show();
    addFiles(f, { "/docs/a.txt", "/docs/b.txt", "/docs/c.txt" });
    const auto call = ui_.calls().back();
    QCOMPARE(call.kind, Kind::OpenFiles);
    QCOMPARE(call.file.title, QStringLiteral("Ajout de fichiers - Sélectionner les fichier(s)..."));
    QCOMPARE(call.file.filter, QStringLiteral("Tous les fichiers (*.*)|*.*"));
    QCOMPARE(call.file.fileName, QString());
    QVERIFY(call.file.multiSelect);
    QCOMPARE(items(f, "List1"), (QStringList { "/docs/a.txt", "/docs/b.txt", "/docs/c.txt" }));
    QCOMPARE(items(f, "Coll"), (QStringList { "a.txt", "b.txt", "c.txt" }));
    QVERIFY(nextReachable(f));

    // Appended at the end; cancelling changes nothing.
    addFiles(f, { "/d.txt" });
    QTest::mouseClick(child<QPushButton>(f, "Command1"), Qt::LeftButton);
    QCOMPARE(items(f, "List1"), (QStringList { "/docs/a.txt", "/docs/b.txt", "/docs/c.txt", "/d.txt" }));
    QCOMPARE(items(f, "Coll"), (QStringList { "a.txt", "b.txt", "c.txt", "d.txt" }));
    QVERIFY(nextReachable(f));
    QVERIFY(ui_.messages().empty());

    // Cancelling on an empty list leaves the next step out of reach.
    FrmBundlex g(state());
    g.show();
    QTest::mouseClick(child<QPushButton>(g, "Command1"), Qt::LeftButton);
    QCOMPARE(items(g, "List1"), QStringList());
    QVERIFY(!nextReachable(g));
}

void TestBundlex::addRefused_data()
{
    QTest::addColumn<QString>("refused");
    QTest::newRow("line feed") << "/docs/a\nb.txt";
    QTest::newRow("carriage return") << "/docs/a\rb.txt";
    QTest::newRow("backslash") << "/docs/..\\x";
}

void TestBundlex::addRefused()
{
    QFETCH(QString, refused);
    FrmBundlex f(state());
    f.show();
    addFiles(f, { refused });
    QCOMPARE(items(f, "List1"), QStringList());
    QVERIFY(!nextReachable(f));
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages().front().icon, Icon::Exclamation);
    QCOMPARE(ui_.messages().front().title, kCaption);
    // The name is shown on one line.
    QVERIFY(!ui_.messages().front().text.contains('\n' + QStringLiteral("b.txt")));

    // The good ones of a selection are added.
    ui_.clear();
    addFiles(f, { "/docs/ok.txt", refused, "/docs/ok2.txt" });
    QCOMPARE(items(f, "Coll"), (QStringList { "ok.txt", "ok2.txt" }));
    QVERIFY(nextReachable(f));
    QCOMPARE(ui_.messages().size(), size_t(1));
}

void TestBundlex::addSameStoredName_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("then");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("clash");
    QTest::addColumn<QString>("listed");
    QTest::newRow("other folder") << QStringList { "/a/x.txt" } << QStringList { "/b/x.txt" }
                                  << QStringList { "/a/x.txt" } << "/b/x.txt"
                                  << "/a/x.txt";
    QTest::newRow("same path again") << QStringList { "/a/x.txt" } << QStringList { "/a/x.txt" }
                                     << QStringList { "/a/x.txt" } << "/a/x.txt"
                                     << "/a/x.txt";
    QTest::newRow("within one selection") << QStringList {} << QStringList { "/a/x.txt", "/c/y", "/b/x.txt" }
                                          << QStringList { "/a/x.txt", "/c/y" } << "/b/x.txt"
                                          << "/a/x.txt";
    // Names differing by case are two files on this system.
    QTest::newRow("case differs") << QStringList { "/a/x.txt" } << QStringList { "/b/X.txt" }
                                  << QStringList { "/a/x.txt", "/b/X.txt" } << QString() << QString();
}

// At extraction the second file of one stored name would replace the first: it is refused at
// adding, and the box names both.
void TestBundlex::addSameStoredName()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, then);
    QFETCH(QStringList, kept);
    QFETCH(QString, clash);
    QFETCH(QString, listed);
    FrmBundlex f(state());
    f.show();
    if (!first.isEmpty())
        addFiles(f, first);
    addFiles(f, then);
    QCOMPARE(items(f, "List1"), kept);
    QCOMPARE(items(f, "Coll").size(), kept.size());
    if (clash.isEmpty()) {
        QVERIFY(ui_.messages().empty());
        return;
    }
    QCOMPARE(ui_.messages().size(), size_t(1));
    const QString text = ui_.messages().front().text;
    QCOMPARE(ui_.messages().front().icon, Icon::Exclamation);
    QVERIFY2(text.contains(clash + QStringLiteral(" (même nom que ") + listed + QLatin1Char(')')), qPrintable(text));
}

void TestBundlex::addLimit()
{
    FrmBundlex f(state());
    f.show();
    QStringList many;
    for (uint32_t i = 0; i < quill::SfxMaxFiles - 1; ++i)
        many << QStringLiteral("/d/f%1").arg(i);
    addFiles(f, many);
    QVERIFY(ui_.messages().empty());
    addFiles(f, { "/d/last", "/d/one-too-many", "/d/two-too-many" });
    QCOMPARE(child<QListWidget>(f, "List1")->count(), int(quill::SfxMaxFiles));
    QCOMPARE(child<QListWidget>(f, "Coll")->count(), int(quill::SfxMaxFiles));
    QCOMPARE(child<QListWidget>(f, "Coll")->item(int(quill::SfxMaxFiles) - 1)->text(), QStringLiteral("last"));
    QCOMPARE(ui_.messages().size(), size_t(1));
    QVERIFY(ui_.messages().front().text.contains("32767"));
}

void TestBundlex::remove()
{
    FrmBundlex f(state());
    f.show();
    addFiles(f, { "/d/a", "/d/b", "/d/c" });
    auto* list = child<QListWidget>(f, "List1");
    auto* removeOne = child<QPushButton>(f, "Command2");
    // Nothing selected: nothing happens.
    list->clearSelection();
    QTest::mouseClick(removeOne, Qt::LeftButton);
    QCOMPARE(items(f, "List1").size(), 3);

    list->item(1)->setSelected(true);
    QTest::mouseClick(removeOne, Qt::LeftButton);
    QCOMPARE(items(f, "List1"), (QStringList { "/d/a", "/d/c" }));
    QCOMPARE(items(f, "Coll"), (QStringList { "a", "c" }));
    QVERIFY(nextReachable(f));

    list->item(0)->setSelected(true);
    QTest::mouseClick(removeOne, Qt::LeftButton);
    list->item(0)->setSelected(true);
    QTest::mouseClick(removeOne, Qt::LeftButton);
    QCOMPARE(items(f, "List1"), QStringList());
    QCOMPARE(items(f, "Coll"), QStringList());
    QVERIFY(!nextReachable(f));

    addFiles(f, { "/d/x", "/d/y" });
    QVERIFY(nextReachable(f));
    QTest::mouseClick(child<QPushButton>(f, "Command3"), Qt::LeftButton);
    QCOMPARE(items(f, "List1"), QStringList());
    QCOMPARE(items(f, "Coll"), QStringList());
    QVERIFY(!nextReachable(f));
}

void TestBundlex::navigate()
{
    FrmBundlex f(state());
    f.show();
    addFiles(f, { "/d/a" });
    auto* tabs = child<QTabWidget>(f, "SSTab1");
    QTest::mouseClick(child<QPushButton>(f, "Command5"), Qt::LeftButton);
    QCOMPARE(tabs->currentIndex(), 1);
    QTest::mouseClick(child<QPushButton>(f, "Command9"), Qt::LeftButton);
    QCOMPARE(tabs->currentIndex(), 0);
    QTest::mouseClick(child<QPushButton>(f, "Command4"), Qt::LeftButton);
    QVERIFY(!f.isVisible());

    FrmBundlex g(state());
    g.show();
    addFiles(g, { "/d/a" });
    QTest::mouseClick(child<QPushButton>(g, "Command5"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(g, "Command8"), Qt::LeftButton);
    QVERIFY(!g.isVisible());
}

void TestBundlex::exeRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("lower") << "/x/a.exe" << true;
    QTest::newRow("mixed") << "/x/a.eXe" << true;
    QTest::newRow("upper") << "/x/a.EXE" << true;
    QTest::newRow("other") << "/x/a.com" << false;
    QTest::newRow("trailing blank") << "/x/a.exe " << false;
    QTest::newRow("no dot") << "/x/aexe" << false;
    QTest::newRow("empty") << "" << false;
}

void TestBundlex::exeRule()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    FrmBundlex f(state());
    f.show();
    addFiles(f, { "/d/a" });
    auto* text3 = child<QLineEdit>(f, "Text3");
    text3->setText("/x/first.exe");
    text3->setText(name);
    QCOMPARE(child<QPushButton>(f, "Command7")->isEnabled(), enabled);
}

void TestBundlex::browse()
{
    FrmBundlex f(state());
    f.show();
    addFiles(f, { "/d/a" });
    auto* apply = child<QPushButton>(f, "Command7");
    auto* text3 = child<QLineEdit>(f, "Text3");
    ui_.answerSave(path("out/choisi.EXE"));
    QTest::mouseClick(child<QPushButton>(f, "Command6"), Qt::LeftButton);
    const auto call = ui_.calls().back();
    QCOMPARE(call.kind, Kind::SaveFile);
    QCOMPARE(call.file.title, QStringLiteral("Choix du fichier .EXE"));
    QCOMPARE(call.file.filter, QStringLiteral("Exécutables (*.EXE)|*.EXE"));
    QCOMPARE(call.file.fileName, QString());
    QCOMPARE(text3->text(), path("out/choisi.EXE"));
    QVERIFY(apply->isEnabled());

    // The rule decides, not the dialog.
    ui_.answerSave(path("out/autre.bin"));
    QTest::mouseClick(child<QPushButton>(f, "Command6"), Qt::LeftButton);
    QCOMPARE(text3->text(), path("out/autre.bin"));
    QVERIFY(!apply->isEnabled());

    // Cancelling clears the name and disables Apply.
    text3->setText(path("out/x.exe"));
    QTest::mouseClick(child<QPushButton>(f, "Command6"), Qt::LeftButton);
    QCOMPARE(text3->text(), QString());
    QVERIFY(!apply->isEnabled());
}

void TestBundlex::build_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::newRow("empty file") << QStringList { "vide" } << QByteArrayList { QByteArray() };
    QTest::newRow("one byte") << QStringList { "un.txt" } << QByteArrayList { "x" };
    QTest::newRow("random") << QStringList { "alea.bin" } << QByteArrayList { randomBytes(70001, 2) };
    QTest::newRow("text") << QStringList { "texte.txt" } << QByteArrayList { text(120000) };
    QTest::newRow("four kinds") << QStringList { "vide", "un.txt", "é è.bin", "texte.txt" }
                                << QByteArrayList { QByteArray(), "x", randomBytes(15000, 3), text(40000) };
    // Names that differ by case only are two files (the same name twice is refused at adding).
    QTest::newRow("names differing by case")
        << QStringList { "a.txt", "b.txt", "A.txt" } << QByteArrayList { text(9000), "b", text(7000) };
}

void TestBundlex::build()
{
    QFETCH(QStringList, names);
    QFETCH(QByteArrayList, contents);
    QStringList paths;
    std::vector<std::string> stored;
    std::vector<std::string> payloads;
    quint64 total = 0;
    for (int i = 0; i < names.size(); ++i) {
        paths << path("src/" + names[i]);
        QVERIFY(writeAll(paths.last(), contents[i]));
        stored.push_back(QFile::encodeName(names[i]).toStdString());
        payloads.push_back(quill::HuffmanEncode(str(contents[i]), false));
        total += quint64(contents[i].size());
    }
    const QString output = path("out/setup.EXE");
    QVERIFY(writeAll(output, randomBytes(200000, 9))); // replaced whole

    FrmBundlex f(state());
    f.show();
    addFiles(f, paths);
    QTest::mouseClick(child<QPushButton>(f, "Command5"), Qt::LeftButton);
    child<QLineEdit>(f, "Text3")->setText(output);
    QTest::mouseClick(child<QPushButton>(f, "Command7"), Qt::LeftButton);

    // Exactly the stub, the trailer and the payloads in list order.
    const QByteArray expected = programWithPayloads(readAll(path("prog/Unpakker.Dat")), stored, payloads);
    QCOMPARE(readAll(output), expected);
    QVERIFY(QFileInfo(output).permissions() & QFileDevice::ExeOwner);
    QCOMPARE(child<QLabel>(f, "Status")->text(), output + " a été crée avec succès.");
    if (total == 0) {
        QVERIFY(ui_.messages().empty());
    } else {
        QCOMPARE(ui_.messages().size(), size_t(1));
        const auto m = ui_.messages().front();
        QCOMPARE(m.title, QStringLiteral("Résultats de la compression"));
        QCOMPARE(m.icon, Icon::Information);
        QCOMPARE(m.text, BundlexResultText(output, total, quint64(expected.size())));
    }
    // The sources are as they were, with nothing beside them.
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(readAll(paths[i]), contents[i]);
    QStringList sources = names;
    sources.removeDuplicates();
    sources.sort();
    QCOMPARE(entries(path("src")), sources);

    // The stub's own window unpacks every file.
    unpakker::Form1 stub(output);
    QList<int> ends;
    stub.setEndHook([&](int code) { ends << code; });
    QVERIFY(stub.Form_Load());
    stub.Command1_Click();
    QCOMPARE(ends, QList<int> { 0 });
    QCOMPARE(ui_.messages().size(), size_t(total == 0 ? 0 : 1));
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(readAll(path("out/setup/" + names[i])), contents[i]);
    QCOMPARE(entries(path("out/setup")), sources);
}

void TestBundlex::buildStates()
{
    const QString a = path("src/a.txt");
    const QString b = path("src/b.txt");
    QVERIFY(writeAll(a, text(30000)));
    QVERIFY(writeAll(b, randomBytes(12000, 4)));
    const QString output = path("out/deux.exe");
    FrmBundlex f(state());
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    addFiles(f, { a, b });
    child<QLineEdit>(f, "Text3")->setText(output);
    auto* tabs = child<QTabWidget>(f, "SSTab1");
    tabs->setCurrentIndex(0); // Apply selects the second tab itself
    const char* const locked[] = { "Text3", "Command6", "Command7", "Command8", "Command9" };

    // During the yield before the first file: the building state, with the first status line.
    bool yielded = false;
    QTimer::singleShot(0, &f, [&] {
        yielded = true;
        QCOMPARE(child<QLabel>(f, "Status")->text(), "Compression... " + a);
        QCOMPARE(tabs->currentIndex(), 1);
        QVERIFY(!tabs->isTabEnabled(0));
        for (const char* name : locked)
            QVERIFY2(!child<QWidget>(f, name)->isEnabled(), name);
        QCOMPARE(f.cursor().shape(), Qt::WaitCursor);
    });
    bool boxed = false;
    ui_.onMsgBox([&](const quill::ui::Message&) {
        boxed = true;
        QVERIFY(!tabs->isTabEnabled(0));
        QVERIFY(child<QProgressBar>(f, "PG")->isHidden());
    });
    QTest::mouseClick(child<QPushButton>(f, "Command7"), Qt::LeftButton);
    QVERIFY(yielded);
    QVERIFY(boxed);

    // Back to the listed state on the second tab, with the same list.
    QCOMPARE(tabs->currentIndex(), 1);
    QVERIFY(tabs->isTabEnabled(0) && tabs->isTabEnabled(1));
    for (const char* name : locked)
        QVERIFY2(child<QWidget>(f, name)->isEnabled(), name);
    QCOMPARE(f.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(items(f, "List1"), (QStringList { a, b }));
    QCOMPARE(items(f, "Coll"), (QStringList { "a.txt", "b.txt" }));
    QCOMPARE(ui_.messages().front().text,
        "Le fichier : " + output
            + " a été créé avec succés !\r\n\r\n\rTaille totale des fichier(s) : 42000 Octets.\r\n\r\n\r"
            + "Taille du fichier autoextractible : " + QString::number(QFileInfo(output).size())
            + " Octets.\r\n\r\n\rTaux de compression : "
            + QLocale().toString(100.0 * double(float((42000.0 - double(QFileInfo(output).size())) / 42000.0)), 'f', 2)
            + "%.");

    // The same list builds again under another name.
    child<QLineEdit>(f, "Text3")->setText(path("out/encore.exe"));
    QTest::mouseClick(child<QPushButton>(f, "Command7"), Qt::LeftButton);
    QCOMPARE(readAll(path("out/encore.exe")), readAll(output));
}

void TestBundlex::buildFails_data()
{
    QTest::addColumn<QString>("breakWhat");
    QTest::addColumn<long>("number");
    QTest::newRow("stub missing") << "stub" << 53L;
    QTest::newRow("source gone") << "source" << 53L;
    QTest::newRow("no such folder") << "folder" << 75L;
    QTest::newRow("disk full") << "full" << 75L;
}

void TestBundlex::buildFails()
{
    QFETCH(QString, breakWhat);
    QFETCH(long, number);
    const QString a = path("src/a.txt");
    QVERIFY(writeAll(a, breakWhat == "full" ? text(200000) : QByteArray("contenu")));
    QString output = path("out/x.exe");
    QVERIFY(writeAll(output, "ancien"));
    if (breakWhat == "stub")
        QVERIFY(QFile::remove(path("prog/Unpakker.Dat")));
    FrmBundlex f(state());
    f.show();
    addFiles(f, { a });
    if (breakWhat == "source")
        QVERIFY(QFile::remove(a));
    if (breakWhat == "folder")
        output = path("out/manque/x.exe");
    child<QLineEdit>(f, "Text3")->setText(output);
    {
        // No file may grow past 20,000 bytes: the payload and the program cannot be written.
        std::optional<FileSizeLimit> full;
        if (breakWhat == "full")
            QVERIFY(full.emplace(20000).ok());
        QTest::mouseClick(child<QPushButton>(f, "Command7"), Qt::LeftButton);
    }

    // An error box instead of the end of the program, and the form ready for another try.
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.icon, Icon::Critical);
    QCOMPARE(m.title, kCaption);
    QVERIFY2(m.text.startsWith(
                 "Erreur lors de la création du fichier auto-extractible !\r\n" + QString::number(number) + ": "),
        qPrintable(m.text));
    // The system's reason reaches the box.
    if (breakWhat == "full")
        QVERIFY2(m.text.contains(QString::fromStdString(FileSizeLimit::reason())), qPrintable(m.text));
    QVERIFY(f.isVisible());
    auto* tabs = child<QTabWidget>(f, "SSTab1");
    QVERIFY(tabs->isTabEnabled(0));
    QVERIFY(child<QPushButton>(f, "Command7")->isEnabled());
    QVERIFY(child<QProgressBar>(f, "PG")->isHidden());
    QCOMPARE(f.cursor().shape(), Qt::ArrowCursor);
    // The old output is untouched.
    QCOMPARE(readAll(path("out/x.exe")), QByteArray("ancien"));
    QVERIFY(!QFileInfo::exists(path("out/manque")));
}

void TestBundlex::closeDuringBuild()
{
    // The build yields once per file; neither Escape nor the close box may drop the form under it.
    const QString a = path("src/a.txt");
    QVERIFY(writeAll(a, text(5000)));
    FrmBundlex f(state());
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    addFiles(f, { a });
    child<QLineEdit>(f, "Text3")->setText(path("out/a.exe"));
    bool tried = false;
    QTimer::singleShot(0, &f, [&] {
        QTest::keyClick(&f, Qt::Key_Escape);
        QVERIFY(!f.close());
        tried = true;
    });
    QTest::mouseClick(child<QPushButton>(f, "Command7"), Qt::LeftButton);
    QVERIFY(tried);
    QVERIFY(f.isVisible());
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages().front().icon, Icon::Information);
    QVERIFY(f.close());
}

QTEST_MAIN(TestBundlex)
#include "tst_bundlex.moc"
