#pragma once
// The one error type of the whole program: a number, a source and a text, like the errors
// the window handlers show in their message box.

#include <stdexcept>
#include <string>

namespace quill
{

class Error : public std::runtime_error
{
public:
    Error(long number, std::string source, std::string description);

    long number() const noexcept { return number_; }
    const std::string& source() const noexcept { return source_; }
    const std::string& description() const noexcept { return description_; }

private:
    long number_;
    std::string source_;
    std::string description_;
};

// Numbers the program raises itself. They follow the run-time error numbers the hosts already
// know, so a message box reads the same whatever raised it.
namespace err
{
constexpr long InvalidCall = 5; // invalid procedure call or argument
constexpr long Overflow = 6;
constexpr long OutOfMemory = 7;
constexpr long SubscriptOutOfRange = 9;
constexpr long FileNotFound = 53;
constexpr long FileAlreadyOpen = 55;
constexpr long DiskFull = 61;
constexpr long InputPastEnd = 62;
constexpr long BadFileName = 64;
constexpr long PermissionDenied = 70;
constexpr long PathFileAccess = 75;
constexpr long PathNotFound = 76;
constexpr long Busy = 440; // an operation is already running on this object
} // namespace err

} // namespace quill
