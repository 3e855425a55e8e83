// Characters of UTF-8 text, and the Unicode services the core needs from the
// system: case mapping and white space. Linux asks ICU; Windows asks its own
// national-language functions (the invariant locale with linguistic casing,
// which maps as ICU's root locale does), so no ICU ships with the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvan::platform {

// Reads the character of `text` at byte `i` and moves `i` past it. A byte
// sequence that is not UTF-8 gives -1, and `i` moves past the longest start
// of a well-formed sequence there (at least one byte), so each such stretch
// stands for one replacement character.
std::int32_t NextUtf8(std::string_view text, std::size_t& i);
// The number of bytes of `c` in UTF-8 (1 to 4); `c` a Unicode scalar value.
std::size_t Utf8Length(char32_t c);
// Appends `c` (a Unicode scalar value) in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// One character to one character, whatever stands around it: "İ" gives "i",
// the Kelvin sign "k", a final capital sigma "σ". Characters without a
// mapping, and values that are not characters, come back unchanged.
char32_t SimpleLower(char32_t c);
char32_t SimpleUpper(char32_t c);
// Full upper-casing of UTF-8 text as the root locale does it, where one
// character may become several ("ß" gives "SS", "ﬁ" gives "FI"). Bytes that
// are not UTF-8 become U+FFFD.
std::string FullUpper(std::string_view text);
// Unicode's White_Space property.
bool IsWhiteSpace(char32_t c);

}  // namespace torvan::platform
