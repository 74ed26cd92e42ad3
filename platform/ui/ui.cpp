#include "platform/ui/ui.h"

#include "platform/ui/qtui.h"

namespace quill::ui
{

namespace
{

Ui* installed = nullptr;

Ui& qtUi()
{
    static QtUi ui;
    return ui;
}

// "*.*" means every file where it comes from; here a name need not hold a dot.
QString linuxPattern(const QString& pattern)
{
    return pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
}

} // namespace

Ui::~Ui() = default;

Ui& current()
{
    return installed ? *installed : qtUi();
}

void setCurrent(Ui* ui)
{
    installed = ui;
}

ScopedUi::ScopedUi(Ui* ui)
    : previous_(installed)
{
    installed = ui;
}

ScopedUi::~ScopedUi()
{
    installed = previous_;
}

Answer MsgBox(QWidget* parent, const QString& text, const QString& title, Icon icon, Buttons buttons, int defaultButton)
{
    Message m;
    m.text = text;
    m.title = title;
    m.icon = icon;
    m.buttons = buttons;
    m.defaultButton = defaultButton;
    return current().msgBox(parent, m);
}

std::optional<QString> InputBox(
    QWidget* parent, const QString& prompt, const QString& title, const QString& defaultText)
{
    return current().inputBox(parent, prompt, title, defaultText);
}

QString OpenFile(QWidget* parent, const FileDialog& dialog)
{
    FileDialog single = dialog;
    single.multiSelect = false;
    const QStringList chosen = current().openFiles(parent, single);
    return chosen.isEmpty() ? QString() : chosen.first();
}

QStringList OpenFiles(QWidget* parent, const FileDialog& dialog)
{
    return current().openFiles(parent, dialog);
}

QString SaveFile(QWidget* parent, const FileDialog& dialog)
{
    return current().saveFile(parent, dialog);
}

std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial)
{
    return current().chooseColor(parent, initial);
}

bool OpenUrl(const QUrl& url)
{
    return current().openUrl(url);
}

QList<Answer> ButtonsOf(Buttons buttons)
{
    switch (buttons) {
    case Buttons::OK:
        return { Answer::OK };
    case Buttons::OKCancel:
        return { Answer::OK, Answer::Cancel };
    case Buttons::AbortRetryIgnore:
        return { Answer::Abort, Answer::Retry, Answer::Ignore };
    case Buttons::YesNoCancel:
        return { Answer::Yes, Answer::No, Answer::Cancel };
    case Buttons::YesNo:
        return { Answer::Yes, Answer::No };
    case Buttons::RetryCancel:
        return { Answer::Retry, Answer::Cancel };
    }
    return { Answer::OK };
}

QStringList NameFilters(const QString& filter)
{
    const QStringList fallback { QStringLiteral("*.* (*)") };
    if (filter.isEmpty())
        return fallback;
    const QStringList parts = filter.split(QLatin1Char('|'));
    if (parts.size() % 2 != 0)
        return fallback;
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            if (!t.isEmpty())
                patterns << linuxPattern(t);
        }
        // Qt reads the patterns from the last parenthesised group, so they must not hold one.
        if (patterns.isEmpty() || parts[i + 1].contains(QLatin1Char('(')) || parts[i + 1].contains(QLatin1Char(')')))
            return fallback;
        out << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out;
}

} // namespace quill::ui
