// The Windows case mapping (LCMapStringEx) against the table ICU made on
// Linux (case_table_main.cpp), over every code point; white space and the
// UTF-8 reader are the same code on both systems and checked there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/unicode.h"

namespace torvan {
namespace {

// What ICU expects for one code point. Full is a list because a full upper-case mapping can yield
// several characters: U+00DF becomes U+0053 U+0053.
struct Mapping {
  char32_t Lower = 0;
  char32_t Upper = 0;
  std::vector<char32_t> Full;
};

// Each line holds hex fields: the code point, its simple lower and upper case, then the full upper
// case to the end of the line. "df df df 53 53" gives Full two entries. The map is empty when the
// variable is unset or the file can't be opened.
std::map<char32_t, Mapping> ReadTable() {
  std::map<char32_t, Mapping> table;
  const char* path = std::getenv("TORVAN_CASE_TABLE");
  if (!path) return table;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned c = 0, lower = 0, upper = 0, full = 0;
    fields >> std::hex >> c >> lower >> upper;
    Mapping m{lower, upper, {}};
    while (fields >> full) m.Full.push_back(full);
    table[c] = m;
  }
  return table;
}

std::string Utf8(const std::vector<char32_t>& cs) {
  std::string out;
  for (char32_t c : cs) platform::AppendUtf8(out, c);
  return out;
}

TEST(CaseMapping, EveryCodePointMapsAsIcuMapsIt) {
  if (!std::getenv("TORVAN_CASE_TABLE")) GTEST_SKIP() << "no table from ICU: TORVAN_CASE_TABLE is not set";
  const auto table = ReadTable();
  // A code point absent from the table is expected to map to itself, so an empty or badly cut
  // table has to be caught here.
  ASSERT_GT(table.size(), 2000u) << "no table from ICU (TORVAN_CASE_TABLE)";
  int differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters of their own and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto it = table.find(c);
    const Mapping expected = it != table.end() ? it->second : Mapping{c, c, {c}};
    const std::string one = Utf8({c});
    const bool same = platform::SimpleLower(c) == expected.Lower && platform::SimpleUpper(c) == expected.Upper &&
                      platform::FullUpper(one) == Utf8(expected.Full);
    // Differences are all counted, but only the first 20 are printed.
    if (!same && ++differences <= 20) {
      ADD_FAILURE() << std::hex << "U+" << unsigned(c) << ": lower " << unsigned(platform::SimpleLower(c))
                    << " (ICU " << unsigned(expected.Lower) << "), upper " << unsigned(platform::SimpleUpper(c))
                    << " (ICU " << unsigned(expected.Upper) << ")";
    }
  }
  EXPECT_EQ(differences, 0);
}

// Covers sharp s, the fi ligature, long s and dotless i, then a stray byte that must become
// U+FFFD. The literals are split because a hex escape would swallow a following letter such as e
// or b.
TEST(CaseMapping, WholeTextsUpperCaseAsTheRootLocaleDoes) {
  EXPECT_EQ(platform::FullUpper("stra\xC3\x9F" "e \xEF\xAC\x81" "x \xC5\xBF" " \xC4\xB1"), "STRASSE FIX S I");
  EXPECT_EQ(platform::FullUpper("a\xFF" "b"), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(platform::SimpleLower(U'\u0130'), U'i');
  EXPECT_EQ(platform::SimpleLower(U'\u212A'), U'k');
  EXPECT_EQ(platform::SimpleLower(U'\u1E9E'), U'\u00DF');
}

}  // namespace
}  // namespace torvan
