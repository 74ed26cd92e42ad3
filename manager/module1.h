#pragma once
// The state that the archive manager's windows share, in one place, and the small procedures
// every part of it uses. One thread owns all of it: no locks.

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <array>

// Kinds of the open archive (ArchiveType).
enum ArchiveKind : qint16 { ArchiveNone = 0, ArchiveZip = 1, ArchiveCab = 2, ArchiveRar = 3, ArchiveAce = 4 };

// Colour numbers of the window system: blue-green-red in the low 24 bits, or a system colour
// when the top bit is set (0x80000008 is the window text colour).
constexpr qint32 DefaultListBackColor = 16777215;
constexpr qint32 DefaultListTextColor = qint32(-2147483640);

struct ProgramState {
    // Dialog options, 0 or 1.
    qint16 OptOverwrite = 0;
    qint16 OptSkipOlder = 0;
    qint16 OptFolders = 0;
    qint16 OptDOS83 = 0;
    qint16 OptDirNames = 0;

    qint16 ArchiveType = ArchiveNone;
    QString ZipArchivePath;
    QString ZipArchiveName;
    QString CabArchivePath;
    QString CabArchiveName;
    QString RarArchivePath;
    QString RarArchiveName;
    QString AceArchivePath;
    QString AceArchiveName;
    QString AceArchiveFolder; // with its trailing separator
    qint16 AceDosDate = 0;
    qint32 AceDosTime = 0;

    QString RarExtractFolder;
    QString LastExtractFolder;
    std::array<QString, 31> FolderHistory;
    QString WorkFolder;
    QString CurrentFolder;

    qint32 ListBackColor = DefaultListBackColor;
    qint32 ListTextColor = DefaultListTextColor;

    // RAR state.
    bool RarHasEncrypted = false;
    bool RarCorrupt = false;
    bool RarStop = false;
    qint32 RarFileCount = 0;
    qint32 RarFilesDone = 0;
    qint64 RarTotalSize = 0;
    QString RarComment;
};

// The one instance, read and written by every window.
extern ProgramState Module1;

// Back to the start values (tests).
void ResetModule1();

// sPath with "/" appended when it does not end in one; empty text gives "/".
QString FixPath(const QString& sPath);

// True when the path names an existing regular file (symbolic links followed). Folders and
// special files (devices, pipes, sockets) count as absent; a wildcard in the last part counts as
// present when a regular file of the folder matches it. Any failure gives false.
bool FileExists(const QString& path);

// The program's private temporary folder, ending in "/": a folder of this user and this process
// below the system's temporary folder ("quillpak-UID-PID"), mode 0700, never a link. Created when
// missing.
QString GetTempDir();
// At start: removes this user's temporary folders of processes that no longer run (the viewing
// folders above, the "quillpak-sfx-PID..." folders of self-extractor builds, and "quillpak-sfx-*"
// folders naming no process once nothing in them changed for an hour), following no link and
// touching no other user's folder. Returns how many went.
int RemoveStaleTempFolders();
// The folder that a folder tree's selection makes current (shared by every tree of the program):
// "mes documents" in any letter case stands for the user's Documents folder (the home folder
// when there is none), any other selection for itself.
QString CurrentFolderForTree(const QString& selected);

// Rewrites the options file from the five options. Throws quill::Error when it cannot.
void SauveOptions();

// Folder of the files the program ships (help, stubs), ending in "/": the executable's folder.
QString ProgramFolder();
// Points ProgramFolder elsewhere (tests); empty text goes back to the executable's folder.
void SetProgramFolder(const QString& folder);

// Folder of the settings files, ending in "/": the user's configuration folder of the program.
QString ConfigFolder();

// ACE listing helpers. The date value of a DOS date word and time word (the word is read
// unsigned: dates from 2044 on have its top bit set); words that name no real moment give
// 1 January 1601 00:00:00.
QDateTime ConvertDosDateTime(qint16 dosDate, qint32 dosTime);
// Bits 16 to 31 as a 16-bit integer (sign kept), and bits 0 to 15 (0 to 65535).
qint16 HiWord(qint32 value);
qint32 LoWord(qint32 value);
// Five characters: A (0x20), R (0x01), H (0x02), S (0x04), D (0x10), "-" for a clear bit.
QString AttribString(qint32 attributes);
