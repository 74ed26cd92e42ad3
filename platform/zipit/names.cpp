/*
 * Turns file paths into ZIP entry names, optionally made of DOS 8.3 short forms. entryParts
 * reduces a slash path to its parts, EntryNameForFile joins them, and ShortName83 shortens each
 * part on its own. ShortNameTable caches, for each folder it meets, every name on disk grouped by
 * short form. Assign numbers clashing short forms through ShortNameVariant by sorted position, so
 * a name's form does not depend on which files are asked for.
 */
#include "platform/zipit/zipengine.h"

#include <algorithm>
#include <dirent.h>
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
    // A non-ASCII character yields one "_": "é" is C3 A9, where C3 (a lead byte, at least 0xC0)
    // becomes "_" and A9 is dropped.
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
    // The last dot splits base from extension; earlier dots fall out of the base as lossy. For
    // "report.final.txt" the base is "REPORTFINAL" and the result is "REPORT~1.TXT".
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
    // Any loss forces the tail, even when the base fits: "my file.txt" becomes "MYFILE~1.TXT".
    if (lossy)
        base = base.substr(0, 6) + "~1";
    return ext.empty() ? base : base + "." + ext;
}

namespace
{

// The parts a file's entry name is built from: its path without ".", with ".." taking back the
// part before it (never above the root), and only the last part without storePath.
std::vector<std::string_view> entryParts(std::string_view path, bool storePath)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The "<=" lets the text after the last slash count as a part. "a/../../b" gives ["b"],
    // because the second ".." finds nothing to remove.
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
    if (!storePath && !parts.empty())
        parts.erase(parts.begin(), parts.end() - 1);
    return parts;
}

} // namespace

std::string EntryNameForFile(std::string_view path, bool storePath, bool dos83)
{
    std::string out;
    for (std::string_view part : entryParts(path, storePath)) {
        if (!out.empty())
            out += '/';
        out += dos83 ? ShortName83(part) : std::string(part);
    }
    return out;
}

// The base is cut at its last "~" and shortened so base and tail stay within 8. "REPORT~1.TXT"
// with n 2 gives "REPORT~2.TXT", and with n 10 gives "REPOR~10.TXT".
std::string ShortNameVariant(std::string_view shortName, int n)
{
    const size_t dot = shortName.find('.');
    std::string base(shortName.substr(0, dot));
    const std::string ext(dot == std::string_view::npos ? std::string_view() : shortName.substr(dot));
    if (const size_t tilde = base.rfind('~'); tilde != std::string::npos)
        base.resize(tilde);
    const std::string tail = "~" + std::to_string(n);
    return base.substr(0, tail.size() < 8 ? 8 - tail.size() : 0) + tail + ext;
}

std::string ShortNameTable::Assign(std::string_view path, bool storePath)
{
    // The whole path is always split so that each folder can be listed; storePath only decides
    // which parts are output.
    const std::vector<std::string_view> parts = entryParts(path, true);
    if (parts.empty())
        return std::string();
    const size_t first = storePath ? 0 : parts.size() - 1;
    // A leading "/" keeps the folder strings absolute. A relative path starts from "", which
    // shortFormIn lists as ".".
    std::string folder = path.front() == '/' ? "/" : "";
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i >= first) {
            if (!out.empty())
                out += '/';
            out += shortFormIn(folder, parts[i]);
        }
        folder += parts[i];
        folder += '/';
    }
    return out;
}

std::string ShortNameTable::shortFormIn(const std::string& folder, std::string_view name)
{
    // A folder is listed only when it is first met. Later changes on disk are not seen by this
    // table.
    auto [it, fresh] = folders_.try_emplace(folder);
    std::unordered_map<std::string, std::vector<std::string>>& forms = it->second;
    if (fresh) {
        // Every name of the folder by its short form, so that the numbering does not depend on
        // which files one operation takes.
        if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
            while (const dirent* d = ::readdir(dir)) {
                const std::string_view n = d->d_name;
                if (n != "." && n != "..")
                    forms[ShortName83(n)].emplace_back(n);
            }
            ::closedir(dir);
        }
        for (auto& [form, names] : forms)
            std::sort(names.begin(), names.end());
    }
    const std::string form = ShortName83(name);
    const auto same = forms.find(form);
    if (same == forms.end())
        return form;
    const auto pos = std::find(same->second.begin(), same->second.end(), name);
    // A name missing from the listing, or first in its sorted group, keeps the plain form. For
    // "AB.TXT" and "ab.txt", "ab.txt" sorts second and gets "AB~2.TXT".
    if (pos == same->second.end() || pos == same->second.begin())
        return form;
    return ShortNameVariant(form, static_cast<int>(pos - same->second.begin()) + 1);
}

} // namespace quill
