// The worker runner every long job uses: which steps run on the window's thread and which on the
// worker, the window's event loop turning while a step runs aside, and failures carried back.

#include "control/aside.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

class TestAside : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepsByTheirSize_data()
    {
        QTest::addColumn<QList<qint64>>("sizes"); // a negative size: a small step that runs long
        QTest::addColumn<QString>("where"); // w: the window's thread, a: aside
        const qint64 small = 1024, large = qint64(quill::AsideRunner::smallStep) + 1;
        QTest::newRow("small steps stay") << QList<qint64> { small, small, 0 } << "www";
        QTest::newRow("a large step goes aside") << QList<qint64> { small, large, small } << "waw";
        QTest::newRow("after a long small step, the next goes aside") << QList<qint64> { -small, small } << "wa";
        QTest::newRow("at the limit stays") << QList<qint64> { qint64(quill::AsideRunner::smallStep) } << "w";
    }
    void stepsByTheirSize()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, where);
        quill::AsideRunner runner;
        QString got;
        for (qint64 size : sizes)
            runner.runStep(uint64_t(std::llabs(size)), [&] {
                got += QThread::currentThread() == qApp->thread() ? 'w' : 'a';
                if (size < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            });
        QCOMPARE(got, where);
    }

    // While a step runs aside the window's timers run; the step waits for three of their turns,
    // which would never come were it run on the window's thread.
    void loopTurnsWhileAside()
    {
        quill::AsideRunner runner;
        std::atomic<int> turns { 0 };
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
        ticker.start(1);
        bool turned = false;
        runner.run([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (turns < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            turned = turns >= 3;
        });
        QVERIFY(turned);
    }

    // A step run aside holds input back rather than handing its turns to the program's busy
    // hooks (which drop input): a click on a job's stop button made meanwhile still reaches it
    // once the step ended.
    void stepsAsideKeepInputForLater()
    {
        static int hooked = 0;
        hooked = 0;
        quill::SetBusyHooks([] { ++hooked; }, [] { ++hooked; });
        quill::AsideRunner runner;
        std::atomic<int> turns { 0 };
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
        ticker.start(1);
        runner.run([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (turns < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        QVERIFY(turns >= 3);
        QCOMPARE(hooked, 0);
        quill::BusyLoopTurn();
        quill::BusyPhaseEnded();
        QCOMPARE(hooked, 2);
        quill::SetBusyHooks(nullptr, nullptr);
    }

    void failureComesBack()
    {
        quill::AsideRunner runner;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runner.run([] { throw std::runtime_error("gone"); }));
        // The runner serves again afterwards.
        int ran = 0;
        runner.run([&] { ++ran; });
        QCOMPARE(ran, 1);
    }

    // Without an event loop on the calling thread, steps run where they are asked for.
    void offTheWindowThreadRunsInPlace()
    {
        quill::AsideRunner runner;
        bool here = false;
        std::thread other([&] {
            const std::thread::id self = std::this_thread::get_id();
            runner.run([&] { here = std::this_thread::get_id() == self; });
        });
        other.join();
        QVERIFY(here);
    }
};

QTEST_GUILESS_MAIN(TestAside)
#include "tst_aside.moc"
