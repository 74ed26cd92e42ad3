#include "platform/shell/launcher.h"

#include "platform/shell/giolauncher.h"

namespace quill::shell
{

namespace
{

Launcher* installed = nullptr;

Launcher& gio()
{
    static GioLauncher launcher;
    return launcher;
}

} // namespace

Launcher::~Launcher() = default;

Launcher& current()
{
    return installed ? *installed : gio();
}

void setCurrent(Launcher* launcher)
{
    installed = launcher;
}

ScopedLauncher::ScopedLauncher(Launcher* launcher)
    : previous_(installed)
{
    installed = launcher;
}

ScopedLauncher::~ScopedLauncher()
{
    installed = previous_;
}

OpenResult OpenFile(const QString& path)
{
    return current().openFile(path);
}

QList<AppChoice> AppsFor(const QString& path)
{
    return current().appsFor(path);
}

bool OpenWith(const QString& appId, const QString& path, bool makeDefault)
{
    return current().openWith(appId, path, makeDefault);
}

} // namespace quill::shell
