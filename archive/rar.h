#pragma once
// RAR archives behind the one archive interface, on the RAR engine (platform/unrar). Read-only:
// the listing walks every header, an extraction walks them again and answers one outcome per
// entry; a bad entry is reported and the walk goes on with the next one.

#include "archive/archive.h"
#include "control/aside.h"

#include <memory>
#include <string>

namespace quill::archive
{

class RarOpen : public OpenArchive
{
public:
    explicit RarOpen(std::string path);
    Kind kind() const override { return Kind::Rar; }

    Listing list(Observer& observer) override;
    Report extract(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer) override;

    // The engine's code of the last open (0: opened), for the windows' own open messages.
    int openResult() const { return openResult_; }
    // The engine's code that ended the last walk of the headers (EndArchive when it read them all).
    int lastRead() const { return lastRead_; }
    // The last walk stopped at headers that need a password (none given, or a wrong one).
    bool headersLocked() const;
    // Set before a walk: the password given with the list or the extraction (may be empty).
    void setPassword(std::string password) { password_ = std::move(password); }

private:
    Report extractEntries(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer);
    AsideRunner aside_; // long entries run on its worker, the window turning meanwhile
    int openResult_ = 0;
    int lastRead_ = 0;
    std::string password_;
};

// The RAR text of the engine's open codes (empty for 0 and for codes without one).
std::string RarOpenErrorText(int code);

} // namespace quill::archive
