#include "control/aside.h"

#include "common/asidethread.h"

#include <QCoreApplication>
#include <QThread>

namespace quill
{

AsideRunner::AsideRunner() = default;
AsideRunner::~AsideRunner() = default;

void AsideRunner::runStep(uint64_t size, const std::function<void()>& work)
{
    // Longer than this on the window's thread, and the window visibly stutters.
    constexpr auto kLong = std::chrono::milliseconds(10);
    constexpr auto kQuick = std::chrono::milliseconds(2);
    const auto start = std::chrono::steady_clock::now();
    if (size > smallStep || slowSteps_) {
        run(work);
        if (size <= smallStep && std::chrono::steady_clock::now() - start < kQuick)
            slowSteps_ = false;
        return;
    }
    work();
    slowSteps_ = mayYield() && std::chrono::steady_clock::now() - start > kLong;
}

namespace
{
void defaultTurn()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
void defaultEnd() { }
void (*busyTurn)() = defaultTurn;
void (*busyEnd)() = defaultEnd;
} // namespace

void SetBusyHooks(void (*turn)(), void (*end)())
{
    busyTurn = turn ? turn : defaultTurn;
    busyEnd = end ? end : defaultEnd;
}

void BusyLoopTurn()
{
    busyTurn();
}

void BusyPhaseEnded()
{
    busyEnd();
}

bool AsideRunner::mayYield()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void AsideRunner::run(const std::function<void()>& work)
{
    if (!mayYield()) {
        work();
        return;
    }
    if (!worker_)
        worker_ = std::make_unique<AsideThread>();
    // Input waits, as during a long read: the user cannot start anything on a half-done job.
    // Waits, not dropped: a click on a stop button during the step is delivered once the step
    // ended, so that the job stops before its next entry.
    worker_->run(work, defaultTurn, turnEvery);
}

} // namespace quill
