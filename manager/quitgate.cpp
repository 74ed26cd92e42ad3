#include "manager/quitgate.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

namespace quitgate
{

namespace
{

void defaultEndProgram()
{
    // Leaves every event loop, nested ones too.
    QCoreApplication::exit(0);
}

void defaultEndNow()
{
    std::fflush(nullptr);
    ::_exit(0);
}

struct Gate {
    int depth = 0;
    bool requested = false;
    bool loopsLeft = false;
    bool killed = false;
    std::function<void()> endProgram = defaultEndProgram;
    std::function<void()> endNow = defaultEndNow;
};

Gate& gate()
{
    static Gate g;
    return g;
}

} // namespace

void SetEnders(std::function<void()> endProgram, std::function<void()> endNow)
{
    gate().endProgram = endProgram ? std::move(endProgram) : defaultEndProgram;
    gate().endNow = endNow ? std::move(endNow) : defaultEndNow;
}

void Reset()
{
    gate() = Gate {};
}

Busy::Busy()
{
    ++gate().depth;
}

Busy::~Busy()
{
    --gate().depth;
}

bool IsBusy()
{
    return gate().depth > 0;
}

bool RequestEnd()
{
    Gate& g = gate();
    g.requested = true;
    // Every event loop is told to stop, modal dialogs' too; a command that runs goes on to its
    // next file boundary or to its end, and the main loop ends once it is back there.
    if (!g.loopsLeft) {
        g.loopsLeft = true;
        g.endProgram();
    }
    return g.depth == 0;
}

bool EndRequested()
{
    return gate().requested;
}

void AtFileBoundary()
{
    Gate& g = gate();
    if (g.requested && g.depth > 0 && !g.killed) {
        g.killed = true;
        g.endNow();
    }
}

} // namespace quitgate
