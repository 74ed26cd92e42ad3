#pragma once
// The one seam between the program and the desktop's programs: opening a file with the program
// its type is associated with, listing the programs that can open it, and opening it with one the
// user chose. The GIO implementation is used unless a test installed another (ScriptedLauncher),
// so tests never start a real program.
//
// Files are always handed over as files, never as a command line built from their names.

#include <QList>
#include <QString>

namespace quill::shell
{

enum class OpenResult {
    Opened, // the associated program was started
    NoAssociation, // no program is associated with the file's type
    Failed, // the file could not be read, or the program could not be started
};

// A program the desktop knows.
struct AppChoice {
    QString id; // the desktop's identifier ("org.example.Viewer.desktop")
    QString name; // the name shown to the user
    bool forType = false; // declares that it opens the file's type
};

class Launcher
{
public:
    virtual ~Launcher();

    // Opens the file with the default program of its type; does not wait for it.
    virtual OpenResult openFile(const QString& path) = 0;
    // The programs that can be offered for the file: those of its type first, then the others.
    virtual QList<AppChoice> appsFor(const QString& path) = 0;
    // Opens the file with the program appId; with makeDefault the program also becomes the
    // default of the file's type. False when the program could not be started.
    virtual bool openWith(const QString& appId, const QString& path, bool makeDefault) = 0;
};

// The implementation in use: GIO unless a test installed another.
Launcher& current();
// Installs launcher (not owned); nullptr goes back to GIO.
void setCurrent(Launcher* launcher);

// Installs a Launcher for the lifetime of a scope.
class ScopedLauncher
{
public:
    explicit ScopedLauncher(Launcher* launcher);
    ~ScopedLauncher();
    ScopedLauncher(const ScopedLauncher&) = delete;
    ScopedLauncher& operator=(const ScopedLauncher&) = delete;

private:
    Launcher* previous_;
};

// Short forms on the current implementation.
OpenResult OpenFile(const QString& path);
QList<AppChoice> AppsFor(const QString& path);
bool OpenWith(const QString& appId, const QString& path, bool makeDefault);

} // namespace quill::shell
