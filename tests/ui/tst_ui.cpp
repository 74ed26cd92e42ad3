// The message box seam: the scripted implementation that the other tests rely on, the filter
// conversion, and the Qt implementation's boxes driven for real on the offscreen platform.

#include "platform/ui/qtui.h"
#include "platform/ui/scriptedui.h"

#include <QApplication>
#include <QColorDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace quill::ui;

Q_DECLARE_METATYPE(quill::ui::Buttons)
Q_DECLARE_METATYPE(quill::ui::Answer)
Q_DECLARE_METATYPE(quill::ui::Icon)

namespace
{

// Runs f on the next modal widget once it is shown.
void whenModal(std::function<void(QWidget*)> f)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, f] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        f(w);
    });
    timer->start();
}

QPushButton* buttonWithText(QWidget* box, const QString& text)
{
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestUi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameFilters_data();
    void nameFilters();
    void scriptedRecordsAndAnswers();
    void scriptedDefaultAnswer_data();
    void scriptedDefaultAnswer();
    void scopedUiRestores();
    void qtMessageBox_data();
    void qtMessageBox();
    void qtMessageBoxIsPlainText();
    void qtInputBox();
    void qtColorDialogCancel();
};

void TestUi::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("archives") << QStringLiteral("Archives ZIP (*.zip)|*.zip|Toutes|*.zip;*.cab")
                              << QStringList { "Archives ZIP (*.zip) (*.zip)", "Toutes (*.zip *.cab)" };
    QTest::newRow("every file") << QStringLiteral("Tous les fichiers|*.*") << QStringList { "Tous les fichiers (*)" };
    QTest::newRow("empty") << QString() << QStringList { "*.* (*)" };
    QTest::newRow("odd parts") << QStringLiteral("Archives|*.zip|Autres") << QStringList { "*.* (*)" };
    QTest::newRow("no pattern") << QStringLiteral("Archives|") << QStringList { "*.* (*)" };
    QTest::newRow("bracket in pattern") << QStringLiteral("X|*.(zip)") << QStringList { "*.* (*)" };
}

void TestUi::nameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(NameFilters(filter), expected);
}

void TestUi::scriptedRecordsAndAnswers()
{
    ScriptedUi s;
    ScopedUi scope(&s);
    s.answerMsgBox(Answer::No);
    s.answerInput(QStringLiteral("secret"));
    s.answerOpen({ QStringLiteral("/a/b.zip") });
    s.answerColor(QColor(1, 2, 3));

    QCOMPARE(MsgBox(nullptr, "Créer ?", "Titre", Icon::Question, Buttons::YesNo, 2), Answer::No);
    QCOMPARE(InputBox(nullptr, "Mot de passe :", "RAR", "x"), std::optional<QString>(QStringLiteral("secret")));
    FileDialog d;
    d.title = QStringLiteral("Ouvrir");
    QCOMPARE(OpenFile(nullptr, d), QStringLiteral("/a/b.zip"));
    QCOMPARE(SaveFile(nullptr, d), QString()); // nothing queued: cancelled
    QCOMPARE(ChooseColor(nullptr, Qt::red), std::optional<QColor>(QColor(1, 2, 3)));
    QVERIFY(!ChooseColor(nullptr, Qt::red)); // nothing queued: cancelled
    QVERIFY(OpenUrl(QUrl("https://quillpak.example/")));

    const auto msgs = s.messages();
    QCOMPARE(msgs.size(), size_t(1));
    QCOMPARE(msgs[0].text, QStringLiteral("Créer ?"));
    QCOMPARE(msgs[0].title, QStringLiteral("Titre"));
    QCOMPARE(msgs[0].icon, Icon::Question);
    QCOMPARE(msgs[0].buttons, Buttons::YesNo);
    QCOMPARE(msgs[0].defaultButton, 2);
    QCOMPARE(s.calls().at(1).message.text, QStringLiteral("Mot de passe :"));
    QCOMPARE(s.calls().at(1).defaultText, QStringLiteral("x"));
    QCOMPARE(s.calls().at(2).file.title, QStringLiteral("Ouvrir"));
    QCOMPARE(s.calls().at(4).color, QColor(Qt::red));
    QCOMPARE(s.urls().at(0), QUrl("https://quillpak.example/"));
    QCOMPARE(s.count(ScriptedUi::Kind::ChooseColor), 2);
}

void TestUi::scriptedDefaultAnswer_data()
{
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<Answer>("expected");
    QTest::newRow("ok") << Buttons::OK << 1 << Answer::OK;
    QTest::newRow("yes/no, second") << Buttons::YesNo << 2 << Answer::No;
    QTest::newRow("yes/no/cancel, third") << Buttons::YesNoCancel << 3 << Answer::Cancel;
    QTest::newRow("abort/retry/ignore, out of range") << Buttons::AbortRetryIgnore << 7 << Answer::Abort;
}

void TestUi::scriptedDefaultAnswer()
{
    QFETCH(Buttons, buttons);
    QFETCH(int, defaultButton);
    QFETCH(Answer, expected);
    ScriptedUi s;
    ScopedUi scope(&s);
    QCOMPARE(MsgBox(nullptr, "t", "T", Icon::None, buttons, defaultButton), expected);
}

void TestUi::scopedUiRestores()
{
    ScriptedUi outer, inner;
    ScopedUi a(&outer);
    {
        ScopedUi b(&inner);
        MsgBox(nullptr, "inner", "");
    }
    MsgBox(nullptr, "outer", "");
    QCOMPARE(inner.messages().size(), size_t(1));
    QCOMPARE(outer.messages().size(), size_t(1));
    QCOMPARE(outer.messages()[0].text, QStringLiteral("outer"));
}

void TestUi::qtMessageBox_data()
{
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<QString>("press"); // a button caption, "Return" or "Escape"
    QTest::addColumn<Answer>("expected");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("yes/no, click Non") << Buttons::YesNo << 1 << Icon::Question << "Non" << Answer::No
                                       << QStringList { "Oui", "Non" };
    QTest::newRow("ok/cancel, Return on second")
        << Buttons::OKCancel << 2 << Icon::Exclamation << "Return" << Answer::Cancel << QStringList { "OK", "Annuler" };
    QTest::newRow("ok, Escape") << Buttons::OK << 1 << Icon::Critical << "Escape" << Answer::OK << QStringList { "OK" };
    QTest::newRow("yes/no/cancel, Escape") << Buttons::YesNoCancel << 1 << Icon::Information << "Escape"
                                           << Answer::Cancel << QStringList { "Oui", "Non", "Annuler" };
}

void TestUi::qtMessageBox()
{
    QFETCH(Buttons, buttons);
    QFETCH(int, defaultButton);
    QFETCH(Icon, icon);
    QFETCH(QString, press);
    QFETCH(Answer, expected);
    QFETCH(QStringList, captions);

    QtUi ui;
    QString seenTitle, seenText;
    QStringList seenCaptions;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seenCaptions << b->text();
        if (press == QLatin1String("Return"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (press == QLatin1String("Escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            buttonWithText(box, press)->click();
    });
    Message m;
    m.text = QStringLiteral("Texte");
    m.title = QStringLiteral("Titre");
    m.icon = icon;
    m.buttons = buttons;
    m.defaultButton = defaultButton;
    QCOMPARE(ui.msgBox(nullptr, m), expected);
    QCOMPARE(seenTitle, QStringLiteral("Titre"));
    QCOMPARE(seenText, QStringLiteral("Texte"));
    seenCaptions.sort();
    captions.sort();
    QCOMPARE(seenCaptions, captions);
    const QMessageBox::Icon wanted = icon == Icon::Question ? QMessageBox::Question
        : icon == Icon::Exclamation                         ? QMessageBox::Warning
        : icon == Icon::Critical                            ? QMessageBox::Critical
                                                            : QMessageBox::Information;
    QCOMPARE(seenIcon, wanted);
}

void TestUi::qtMessageBoxIsPlainText()
{
    // Names from archives may look like markup; they must show as they are.
    QtUi ui;
    Qt::TextFormat format = Qt::AutoText;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        format = box->textFormat();
        box->buttons().first()->click();
    });
    Message m;
    m.text = QStringLiteral("<b>a.zip</b>");
    ui.msgBox(nullptr, m);
    QCOMPARE(format, Qt::PlainText);
}

void TestUi::qtInputBox()
{
    QtUi ui;
    whenModal([](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        QCOMPARE(d->textValue(), QStringLiteral("défaut"));
        d->setTextValue(QStringLiteral("tapé"));
        d->accept();
    });
    QCOMPARE(ui.inputBox(nullptr, "Question", "Titre", "défaut"), std::optional<QString>(QStringLiteral("tapé")));
    whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    QVERIFY(!ui.inputBox(nullptr, "Question", "Titre", "défaut"));
}

void TestUi::qtColorDialogCancel()
{
    QtUi ui;
    whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    QVERIFY(!ui.chooseColor(nullptr, QColor(10, 20, 30)));
    whenModal([](QWidget* w) {
        auto* d = qobject_cast<QColorDialog*>(w);
        QCOMPARE(d->currentColor(), QColor(10, 20, 30));
        d->accept();
    });
    QCOMPARE(ui.chooseColor(nullptr, QColor(10, 20, 30)), std::optional<QColor>(QColor(10, 20, 30)));
}

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
