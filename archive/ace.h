#pragma once
// ACE archives behind the one archive interface, on the ACE engine (platform/unace). Read-only;
// each listing and extraction opens the archive, walks every header and closes it. The
// extraction keeps files already at the destination (its dialog offers no choice) and reports
// them, and asks for a password at the first protected entry.

#include "archive/archive.h"
#include "control/aside.h"

#include <functional>
#include <string>

namespace quill::archive
{

class AceOpen : public OpenArchive
{
public:
    explicit AceOpen(std::string path);
    Kind kind() const override { return Kind::Ace; }

    Listing list(Observer& observer) override;
    // The listing without its rows: each row is handed to take as it is read, and nothing of it
    // is kept here (a listing of a million entries never sits whole in memory).
    Listing listEach(Observer& observer, const std::function<void(Row&)>& take);
    Report extract(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer) override;

    // The engine's code of the last open (0: opened).
    int openResult() const { return openResult_; }

private:
    Report extractEntries(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer);
    AsideRunner aside_; // long entries run on its worker, the window turning meanwhile
    int openResult_ = 0;
};

// The bytes the engine is keyed with for a password typed in UTF-8: Windows-1252 when it holds
// every character, else the UTF-8 as typed.
std::string AcePasswordBytes(const std::string& typed);

// The ACE message for an archive that cannot be opened.
inline constexpr const char* AceOpenErrorText = "Archive vide ou entête du fichier ACE corrompu !";

} // namespace quill::archive
