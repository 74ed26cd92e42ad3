#include "common/error.h"

namespace quill
{

Error::Error(long number, std::string source, std::string description)
    : std::runtime_error(description)
    , number_(number)
    , source_(std::move(source))
    , description_(std::move(description))
{
}

} // namespace quill
