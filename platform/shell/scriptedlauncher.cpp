#include "platform/shell/scriptedlauncher.h"

#include <QStringList>

namespace quill::shell
{

QStringList ScriptedLauncher::opened() const
{
    QStringList paths;
    for (const Call& c : calls_)
        if (c.kind == Kind::OpenFile)
            paths.append(c.path);
    return paths;
}

int ScriptedLauncher::count(Kind kind) const
{
    int n = 0;
    for (const Call& c : calls_)
        n += c.kind == kind ? 1 : 0;
    return n;
}

void ScriptedLauncher::clear()
{
    calls_.clear();
    openAnswers_.clear();
    openWithAnswers_.clear();
    apps_.clear();
}

OpenResult ScriptedLauncher::openFile(const QString& path)
{
    calls_.push_back({ Kind::OpenFile, path });
    if (openAnswers_.empty())
        return OpenResult::Opened;
    const OpenResult r = openAnswers_.front();
    openAnswers_.pop_front();
    return r;
}

QList<AppChoice> ScriptedLauncher::appsFor(const QString& path)
{
    calls_.push_back({ Kind::AppsFor, path });
    return apps_;
}

bool ScriptedLauncher::openWith(const QString& appId, const QString& path, bool makeDefault)
{
    calls_.push_back({ Kind::OpenWith, path, appId, makeDefault });
    if (openWithAnswers_.empty())
        return true;
    const bool ok = openWithAnswers_.front();
    openWithAnswers_.pop_front();
    return ok;
}

} // namespace quill::shell
