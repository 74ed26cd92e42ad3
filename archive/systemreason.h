#pragma once
// The system's reason for a refused read or write, in French, for the reports the user reads.

#include <string>

namespace quill::archive
{

std::string SystemReason(int error);

} // namespace quill::archive
