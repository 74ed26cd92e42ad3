// Placeholders for the kinds whose layer is not written yet: Open() answers nullptr for them.
#include "archive/kinds.h"

namespace quill::archive
{

std::unique_ptr<OpenArchive> OpenRar(const std::string&)
{
    return nullptr;
}

std::unique_ptr<OpenArchive> OpenAce(const std::string&)
{
    return nullptr;
}

} // namespace quill::archive
