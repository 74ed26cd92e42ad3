#pragma once
// Pattern matching of entry names: "*" any run, "?" one character, "#" one digit,
// "[list]" one character of the list (ranges "a-z" allowed), "[!list]" one character not in it.
// Letters compare without regard to case (ASCII and Latin-1 folded here; callers holding other
// scripts lower both sides first).

#include <string_view>

namespace quill
{

bool WildcardMatch(std::u32string_view text, std::u32string_view pattern);

// True when the pattern holds any character with a special meaning.
bool HasWildcards(std::u32string_view pattern);

} // namespace quill
