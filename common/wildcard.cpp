#include "common/wildcard.h"

#include <cstddef>

namespace quill
{

namespace
{

char32_t fold(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    // Latin-1 capitals, except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    return c;
}

// Matches one pattern token (not "*") at pattern[p] against c. Returns the length of the token,
// or 0 when it does not match.
size_t matchToken(std::u32string_view pattern, size_t p, char32_t c)
{
    const char32_t t = pattern[p];
    if (t == U'?')
        return 1;
    if (t == U'#')
        return c >= U'0' && c <= U'9' ? 1 : 0;
    if (t == U'[') {
        size_t close = pattern.find(U']', p + 1);
        if (close == std::u32string_view::npos) // an unclosed bracket is an ordinary character
            return fold(c) == U'[' ? 1 : 0;
        size_t i = p + 1;
        bool negate = false;
        if (i < close && pattern[i] == U'!') {
            negate = true;
            ++i;
        }
        bool found = false;
        const char32_t fc = fold(c);
        while (i < close) {
            char32_t lo = fold(pattern[i]);
            if (i + 2 < close && pattern[i + 1] == U'-') {
                char32_t hi = fold(pattern[i + 2]);
                if (fc >= lo && fc <= hi)
                    found = true;
                i += 3;
            } else {
                if (fc == lo)
                    found = true;
                ++i;
            }
        }
        return found != negate ? close - p + 1 : 0;
    }
    return fold(c) == fold(t) ? 1 : 0;
}

} // namespace

bool WildcardMatch(std::u32string_view text, std::u32string_view pattern)
{
    // Every token but "*" takes exactly one character, so remembering only the last star is
    // enough: the greedy walk with one restart point finds a match when there is one.
    size_t t = 0;
    size_t p = 0;
    size_t starP = std::u32string_view::npos;
    size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < pattern.size()) {
            // "[]" matches no character and takes none.
            if (pattern[p] == U'[' && p + 1 < pattern.size() && pattern[p + 1] == U']') {
                p += 2;
                continue;
            }
            size_t len = matchToken(pattern, p, text[t]);
            if (len > 0) {
                p += len;
                ++t;
                continue;
            }
        }
        if (starP == std::u32string_view::npos)
            return false;
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size()) {
        if (pattern[p] == U'*')
            ++p;
        else if (pattern[p] == U'[' && p + 1 < pattern.size() && pattern[p + 1] == U']')
            p += 2;
        else
            break;
    }
    return p == pattern.size();
}

bool HasWildcards(std::u32string_view pattern)
{
    return pattern.find_first_of(U"*?#[") != std::u32string_view::npos;
}

} // namespace quill
