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

// Every lead byte, followed by none to three continuation bytes of every
// range that matters to the rules, comes out as text the reader takes: kept
// as it was when it is well-formed, with each byte that is not replaced by
// U+FFFD otherwise. A file holding one such string must never be refused as a
// whole.
TEST(JsonWriter, EveryLeadByteWithContinuationsReadsBack) {
  const unsigned char continuations[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned char cont : continuations) {
      for (int n = 0; n <= 3; ++n) {
        const std::string seq = std::string(1, static_cast<char>(lead)) + std::string(n, static_cast<char>(cont));
        const std::string in = "a" + seq + "z";
        const std::string written = Written(in);
        SCOPED_TRACE(testing::Message() << std::hex << "lead 0x" << lead << ", 0x" << int(cont) << " x" << n);
        auto back = nlohmann::json::parse(written, nullptr, /*allow_exceptions=*/false);
        ASSERT_FALSE(back.is_discarded()) << written;
        const std::string text = back.get<std::string>();
        // The reader's own judgement of the raw bytes decides what to expect.
        if (nlohmann::json::accept("\"" + in + "\"")) {
          EXPECT_EQ(text, in);
        } else {
          EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
          EXPECT_EQ(text.front(), 'a');
          EXPECT_EQ(text.back(), 'z');
        }
      }
    }
  }
}

}  // namespace
}  // namespace torvan
