#pragma once
// What a dialog works on: the open archive, the archive list with its selection and tags, the
// ZIP control and the cabinet extractor. The archive window fills it when it opens a dialog, so
// no dialog reaches into that window; an empty context means there is no archive window.

#include <functional>

class ArchiveList;
class QWidget;
class Quillbox;
class ecExtract;
namespace quill::archive
{
class OpenArchive;
}

struct ArchiveContext {
    QWidget* window = nullptr; // the archive window: owner of the result boxes
    ArchiveList* list = nullptr; // lvwArchive: the rows, their selection and tags
    Quillbox* zipCtl = nullptr; // the ZIP control
    ecExtract* cabExtractor = nullptr; // the extractor bound to the open cabinet
    // The open ZIP archive or cabinet behind the archive layer, made when first asked for (the
    // dialog may change which archive is open before it works); nullptr when neither is open.
    std::function<quill::archive::OpenArchive*()> openArchive;

    quill::archive::OpenArchive* archive() const { return openArchive ? openArchive() : nullptr; }
};
