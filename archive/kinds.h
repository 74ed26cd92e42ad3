#pragma once
// The open archive of each kind; Open() picks one by the kind the window decided.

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
