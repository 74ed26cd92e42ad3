#pragma once
// The ZIP kind on a Quillbox control the caller already holds (the archive window's), so that its
// listing, its events and the layer's jobs share one read of the archive.

#include "archive/archive.h"

#include <memory>

class Quillbox;

namespace quill::archive
{

// The open archive of control's file (not owned; it must outlive the result).
std::unique_ptr<OpenArchive> OpenZipOn(Quillbox& control);

} // namespace quill::archive
