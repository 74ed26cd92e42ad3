#pragma once
// The window of UnpakkerZIP: the Unpakker window, and after the last stored file, which is a ZIP
// archive, every entry of that archive unpacked into the destination folder by its own Quillbox.

#include "stubs/unpakker/form1.h"

#include <memory>

class QTreeWidget;
class Quillbox;

namespace unpakkerzip
{
class RecordingEngine;
}

namespace unpakkerzip
{

class Form1 : public unpakker::Form1
{
    Q_OBJECT

public:
    explicit Form1(const QString& ownPath, QWidget* parent = nullptr);
    ~Form1() override;

    // Unpacks ZipPath into DestFolder.
    void DecompressionZIP();
    // Fills lvwArchive from what zipCtl has read.
    void zipCtl_OnArchiveUpdate();

    // The ZIP step's arguments: the archive to unpack and the folder to unpack it into.
    QString ZipPath;
    QString DestFolder;

    Quillbox* zipCtl = nullptr;

protected:
    QString DefaultDestination() const override;
    void AfterLastFile() override;
    void CleanUpAfterError() override;

private:
    QTreeWidget* lvwArchive = nullptr;
    QIcon iglIcons;
    bool zipStepStarted_ = false;
    // The ZIP engine the control calls, noting which entries it could not write.
    std::unique_ptr<RecordingEngine> engine_;
};

} // namespace unpakkerzip
