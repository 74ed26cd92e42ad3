#pragma once
// The Launcher on GIO: a file's type comes from its name and its first bytes (the desktop's MIME
// database), its program from the desktop's associations (mimeapps.list, the installed .desktop
// files). Programs are started with the file as a GFile list, never through a shell.

#include "platform/shell/launcher.h"

namespace quill::shell
{

class GioLauncher : public Launcher
{
public:
    OpenResult openFile(const QString& path) override;
    QList<AppChoice> appsFor(const QString& path) override;
    bool openWith(const QString& appId, const QString& path, bool makeDefault) override;
};

// The MIME type of the file at path, or empty when it cannot be read.
QString ContentTypeOf(const QString& path);
// The identifier of the default program of a MIME type, or empty when there is none.
QString DefaultAppFor(const QString& contentType);

} // namespace quill::shell
