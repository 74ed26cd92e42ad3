// A job run away from the window's thread: the observer hears of every entry in order on the
// window's thread, its stop and its password answer reach the job, failures come back, and the
// window's timers run meanwhile.

#include "archive/relayed.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace quill::archive;

namespace
{

// The window's side: records what it hears and on which thread.
class WindowSide : public Observer
{
public:
    bool batches = true;
    int stopAtFinished = -1; // answers "stop" once this many entries finished
    bool throwOnStop = false;
    std::optional<std::string> answer;
    QStringList heard;
    bool offThread = false; // a call came on another thread than the application's

    bool batchesAllowed() const override { return batches; }
    void entryStarted(size_t position, size_t, const std::string& name) override
    {
        note();
        heard << QStringLiteral("start %1 %2").arg(position).arg(QString::fromStdString(name));
    }
    void entryFinished(const EntryResult& result, uint64_t size) override
    {
        note();
        heard << QStringLiteral("end %1 %2").arg(QString::fromStdString(result.name)).arg(size);
        ++finished;
    }
    bool stopRequested() override
    {
        note();
        if (throwOnStop)
            throw std::runtime_error("window gone");
        return stopAtFinished >= 0 && finished >= stopAtFinished;
    }
    std::optional<std::string> askPassword(const std::string& name) override
    {
        note();
        heard << QStringLiteral("asked %1").arg(QString::fromStdString(name));
        return answer;
    }

private:
    void note() { offThread = offThread || QThread::currentThread() != qApp->thread(); }
    int finished = 0;
};

// A job over count entries, each asked about first as the kinds do; entries stopped are counted.
struct Walk {
    int count = 200;
    int askAt = -1; // the entry at which the password is asked
    int slowFrom = -1; // entries from here take a millisecond each, until the job is stopped
    std::string answerSeen;
    bool ranHere = false;
    int stoppedAt = -1;

    Report operator()(Observer& o)
    {
        ranHere = QThread::currentThread() == qApp->thread();
        Report report;
        for (int i = 0; i < count; ++i) {
            const std::string name = "e" + std::to_string(i);
            if (stoppedAt >= 0 || o.stopRequested()) {
                stoppedAt = stoppedAt >= 0 ? stoppedAt : i;
                report.results.push_back({ uint32_t(i), name, Outcome::Stopped, {} });
                continue;
            }
            o.entryStarted(size_t(i), size_t(count), name);
            if (i == askAt)
                answerSeen = o.askPassword(name).value_or("(none)");
            if (slowFrom >= 0 && i >= slowFrom)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            o.entryFinished({ uint32_t(i), name, Outcome::Done, {} }, uint64_t(i));
            ++report.doneUnlisted;
        }
        return report;
    }
};

QStringList Expected(int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << QStringLiteral("start %1 e%1").arg(i) << QStringLiteral("end e%1 %1").arg(i);
    return out;
}

} // namespace

class TestRelayed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyEntryHeardInOrder_data()
    {
        QTest::addColumn<bool>("batches");
        QTest::newRow("away from the window") << true;
        QTest::newRow("observer wants every entry at once") << false;
    }
    void everyEntryHeardInOrder()
    {
        QFETCH(bool, batches);
        WindowSide window;
        window.batches = batches;
        Walk walk;
        walk.count = 3000;
        const Report report = RunRelayed(window, std::ref(walk));
        QCOMPARE(walk.ranHere, !batches);
        QVERIFY(!window.offThread);
        QCOMPARE(report.done(), size_t(3000));
        QCOMPARE(window.heard, Expected(0, 3000));
    }

    void stopReachesTheJob_data()
    {
        QTest::addColumn<int>("stopAt");
        QTest::newRow("before the first entry") << 0;
        QTest::newRow("mid-way") << 40;
    }
    void stopReachesTheJob()
    {
        // The window says stop once it heard of stopAt entries: the job stops at a later entry,
        // the entries after it are reported stopped and never started.
        QFETCH(int, stopAt);
        WindowSide window;
        window.stopAtFinished = stopAt;
        Walk walk;
        walk.count = 20000;
        walk.slowFrom = stopAt; // the stop comes long before the end
        const Report report = RunRelayed(window, std::ref(walk));
        QVERIFY(walk.stoppedAt >= stopAt);
        if (stopAt == 0)
            QCOMPARE(walk.stoppedAt, 0);
        QVERIFY(walk.stoppedAt < walk.count);
        QCOMPARE(report.total(), size_t(walk.count));
        QCOMPARE(report.results.size(), size_t(walk.count - walk.stoppedAt));
        QCOMPARE(window.heard, Expected(0, walk.stoppedAt));
    }

    void passwordAnsweredByTheWindow()
    {
        WindowSide window;
        window.answer = "sesame";
        Walk walk;
        walk.askAt = 5;
        RunRelayed(window, std::ref(walk));
        QCOMPARE(walk.answerSeen, std::string("sesame"));
        // Asked after the window heard of the entry that asks, before it heard of its end.
        const qsizetype at = window.heard.indexOf(QStringLiteral("asked e5"));
        QCOMPARE(window.heard.mid(at - 1, 3),
            QStringList({ QStringLiteral("start 5 e5"), QStringLiteral("asked e5"), QStringLiteral("end e5 5") }));
        QVERIFY(!window.offThread);
    }

    void failuresComeBack()
    {
        WindowSide window;
        Walk walk;
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, RunRelayed(window, [](Observer&) -> Report { throw std::runtime_error("disk gone"); }));
        // An observer that fails stops the job, and its failure is thrown once the job ended.
        window.throwOnStop = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, RunRelayed(window, std::ref(walk)));
        QVERIFY(walk.stoppedAt >= 0);
    }

    // While the job runs away, the window's timers run: the job waits for three of their ticks,
    // which would never come were it run on the window's thread.
    void windowTurnsWhileTheJobRuns()
    {
        WindowSide window;
        std::atomic<int> ticks { 0 };
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(1);
        bool ticked = false;
        RunRelayed(window, [&](Observer&) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (ticks < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ticked = ticks >= 3;
            return Report();
        });
        QVERIFY(ticked);
    }
};

QTEST_GUILESS_MAIN(TestRelayed)
#include "tst_relayed.moc"
