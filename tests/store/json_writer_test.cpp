// String escaping of the queue file's writer: every byte that JSON can't
// carry as it stands is escaped or replaced wherever it falls in a string,
// including across the eight-byte steps of the fast scan.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/json_writer.h"

namespace torvan {
namespace {

std::string Written(const std::string& s) {
  JsonWriter w;
  w.String(s);
  return w.Take();
}

TEST(JsonWriter, EscapesOrReplacesEveryAwkwardByteAtEveryPosition) {
  struct Case {
    std::string in;
    std::string out;  // as written, without the surrounding text
  };
  const std::vector<Case> cases = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\t", "\\t"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"\xC3\xA9", "\xC3\xA9"},                  // é
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // €
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // an emoji
      {"\xFF", "\xEF\xBF\xBD"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // cut short
  };
  for (const Case& c : cases) {
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after : {0, 1, 7, 8, 9}) {
        const std::string in = std::string(before, 'a') + c.in + std::string(after, 'b');
        const std::string want = "\"" + std::string(before, 'a') + c.out + std::string(after, 'b') + "\"";
        ASSERT_EQ(Written(in), want) << "before " << before << ", after " << after;
        // What was written reads back as JSON.
        ASSERT_TRUE(nlohmann::json::accept(want));
      }
    }
  }
  EXPECT_EQ(Written(""), "\"\"");
  EXPECT_EQ(Written(std::string(64, 'x')), "\"" + std::string(64, 'x') + "\"");
  // A valid text reads back unchanged.
  const std::string text = "D:\\Shoots\\Day 1\\\"A001\".mov \xC2\xB7 \xE2\x80\x94 tab\there\r\n";
  EXPECT_EQ(nlohmann::json::parse(Written(text)).get<std::string>(), text);
}

}  // namespace
}  // namespace torvan
