// The platform layer's UTF-8 reader and white space against ICU, over every
// code point and every short byte sequence that matters.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "core/platform/unicode.h"

namespace torvan {
namespace {

// Compares the platform layer's UTF-8 and character functions with ICU or with fixed results. Ours
// and Icus flatten a string into pairs of decoded value and the index after it, so "A" gives 0x41,
// 1. Equal lists therefore mean equal values and equal ends of each ill-formed stretch. The other
// tests write and read back code points, compare white space and try single case mappings.
std::vector<std::int32_t> Ours(const std::string& s) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    // NextUtf8 moves i forward itself, which is why the loop has no step and why the value must be
    // pushed before the index.
    out.push_back(platform::NextUtf8(s, i));
    out.push_back(static_cast<std::int32_t>(i));
  }
  return out;
}

std::vector<std::int32_t> Icus(const std::string& s) {
  std::vector<std::int32_t> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(p, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed stretch; it is folded to -1 to match what
    // NextUtf8 returns.
    out.push_back(c < 0 ? -1 : c);
    out.push_back(i);
  }
  return out;
}

TEST(Unicode, ReadsEveryShortByteSequenceAsIcuDoes) {
  // Every boundary of the lead and trail byte ranges, in every order of up
  // to four bytes; ill-formed stretches must end where ICU's end.
  const unsigned char bytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::size_t checked = 0;
  for (unsigned char a : bytes) {
    for (unsigned char b : bytes) {
      for (unsigned char c : bytes) {
        for (unsigned char d : bytes) {
          const std::string s{char(a), char(b), char(c), char(d)};
          // The shorter prefixes cut sequences off at the end of the string, where a reader might
          // run past it.
          for (std::size_t n = 1; n <= 4; ++n) {
            ASSERT_EQ(Ours(s.substr(0, n)), Icus(s.substr(0, n))) << std::hex << int(a) << ' ' << int(b) << ' '
                                                                   << int(c) << ' ' << int(d) << " (" << n << ")";
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 25u * 25 * 25 * 25 * 4);
}

TEST(Unicode, WritesAndReadsBackEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no well-formed UTF-8 encoding, so they cannot make the round trip.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    platform::AppendUtf8(s, c);
    ASSERT_EQ(s.size(), platform::Utf8Length(c));
    std::size_t i = 0;
    ASSERT_EQ(platform::NextUtf8(s, i), static_cast<std::int32_t>(c));
    ASSERT_EQ(i, s.size());
  }
}

TEST(Unicode, WhiteSpaceIsIcusWhiteSpace) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(platform::IsWhiteSpace(c), bool(u_isUWhiteSpace(static_cast<UChar32>(c)))) << std::hex << unsigned(c);
    count += platform::IsWhiteSpace(c);
  }
  EXPECT_EQ(count, 25);
}

TEST(Unicode, CaseMappingKeepsLengthsWhereItMust) {
  EXPECT_EQ(platform::SimpleLower(U'\u0130'), U'i');
  EXPECT_EQ(platform::SimpleLower(U'\u212A'), U'k');
  EXPECT_EQ(platform::SimpleUpper(U'\u00DF'), U'\u00DF');
  // The literals are split because a hex escape would otherwise swallow a following "e" or "b".
  // Sharp s and the fi ligature grow to two letters here, while SimpleUpper above leaves sharp s
  // as it is.
  EXPECT_EQ(platform::FullUpper("stra\xC3\x9F" "e \xEF\xAC\x81" "x \xC5\xBF"), "STRASSE FIX S");
  EXPECT_EQ(platform::FullUpper("a\xFF" "b"), "A\xEF\xBF\xBD" "B");
}

}  // namespace
}  // namespace torvan
