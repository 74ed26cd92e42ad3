#pragma once
// The constructors of each kind of open archive, called by Open(). Each answers nullptr when the
// file cannot be opened as that kind at all (the listing then reports why).

#include "archive/archive.h"

#include <memory>
#include <string>

namespace quill::archive
{

std::unique_ptr<OpenArchive> OpenZip(const std::string& path);
std::unique_ptr<OpenArchive> OpenCab(const std::string& path);
std::unique_ptr<OpenArchive> OpenRar(const std::string& path);
std::unique_ptr<OpenArchive> OpenAce(const std::string& path);

} // namespace quill::archive
