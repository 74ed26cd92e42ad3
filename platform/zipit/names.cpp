#include "platform/zipit/zipengine.h"

#include <vector>

namespace quill
{

namespace
{

bool isDosSpecial(char c)
{
    static constexpr std::string_view specials = "!#$%&'()-@^_`{}~";
    return specials.find(c) != std::string_view::npos;
}

// Upper-cases what DOS names allow; drops blanks and dots, turns anything else (one UTF-8
// character at a time) into "_". lossy tells whether more than the case changed.
std::string cleanDosPart(std::string_view s, bool& lossy)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 32);
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || isDosSpecial(static_cast<char>(c)))
            out += static_cast<char>(c);
        else if (c == ' ' || c == '.')
            lossy = true;
        else if (c >= 0x80 && c < 0xC0)
            lossy = true; // continuation byte of a character already replaced
        else {
            out += '_';
            lossy = true;
        }
    }
    return out;
}

} // namespace

std::string ShortName83(std::string_view name)
{
    bool lossy = false;
    size_t lead = 0;
    while (lead < name.size() && name[lead] == '.')
        ++lead;
    if (lead > 0) {
        name.remove_prefix(lead);
        lossy = true;
    }
    const size_t dot = name.rfind('.');
    std::string_view baseText = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string_view extText = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    std::string base = cleanDosPart(baseText, lossy);
    std::string ext = cleanDosPart(extText, lossy);
    if (base.size() > 8 || ext.size() > 3)
        lossy = true;
    if (ext.size() > 3)
        ext.resize(3);
    if (base.empty()) {
        base.assign(1, '_');
        lossy = true;
    }
    if (lossy)
        base = base.substr(0, 6) + "~1";
    return ext.empty() ? base : base + "." + ext;
}

std::string EntryNameForFile(std::string_view path, bool storePath, bool dos83)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty())
        return std::string();
    if (!storePath)
        parts.erase(parts.begin(), parts.end() - 1);
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty())
            out += '/';
        out += dos83 ? ShortName83(part) : std::string(part);
    }
    return out;
}

} // namespace quill
