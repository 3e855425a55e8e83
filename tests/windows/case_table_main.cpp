// Built and run on Linux: writes ICU's case mappings of every code point, the
// table the Windows side's own mapping is checked against. One line per code
// point that any mapping changes: the code point, its simple lower and upper
// case, and its full upper case in the root locale (one to three code points),
// all in hex.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>

int main() {
  std::printf("# ICU %s\n", U_ICU_VERSION);
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    icu::UnicodeString full(c);
    full.toUpper(icu::Locale::getRoot());
    const UChar32 lower = u_tolower(c);
    const UChar32 upper = u_toupper(c);
    const bool same = full.countChar32() == 1 && full.char32At(0) == c;
    if (lower == c && upper == c && same) continue;
    std::printf("%X %X %X", static_cast<unsigned>(c), static_cast<unsigned>(lower), static_cast<unsigned>(upper));
    for (int32_t i = 0; i < full.length(); i = full.moveIndex32(i, 1)) {
      std::printf(" %X", static_cast<unsigned>(full.char32At(i)));
    }
    std::printf("\n");
  }
  return 0;
}
