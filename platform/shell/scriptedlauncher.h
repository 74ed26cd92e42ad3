#pragma once
// A Launcher for tests: nothing is started; every call is recorded, and the answers come from
// queues the test fills.

#include "platform/shell/launcher.h"

#include <deque>
#include <vector>

namespace quill::shell
{

class ScriptedLauncher : public Launcher
{
public:
    enum class Kind { OpenFile, AppsFor, OpenWith };

    struct Call {
        Kind kind;
        QString path;
        QString appId; // OpenWith
        bool makeDefault = false; // OpenWith
    };

    // Answers, used in order. With none left: OpenFile opens, OpenWith succeeds.
    void answerOpen(OpenResult result) { openAnswers_.push_back(result); }
    void answerOpenWith(bool ok) { openWithAnswers_.push_back(ok); }
    // The programs AppsFor offers (every time).
    void setApps(QList<AppChoice> apps) { apps_ = std::move(apps); }

    const std::vector<Call>& calls() const { return calls_; }
    // The paths of the OpenFile calls, in order.
    QStringList opened() const;
    int count(Kind kind) const;
    void clear();

    OpenResult openFile(const QString& path) override;
    QList<AppChoice> appsFor(const QString& path) override;
    bool openWith(const QString& appId, const QString& path, bool makeDefault) override;

private:
    std::vector<Call> calls_;
    std::deque<OpenResult> openAnswers_;
    std::deque<bool> openWithAnswers_;
    QList<AppChoice> apps_;
};

} // namespace quill::shell
