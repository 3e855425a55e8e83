#include <gtest/gtest.h>

#include "core/roughcut/result_package.h"

namespace torvan {
namespace {

struct NameCase {
  std::string In;
  std::string Want;
};

TEST(SafeFolderName, Cases) {
  const std::string hundred(100, 'a');
  const NameCase cases[] = {
      {"  ..Torvan Dedud Cut TV-1234?..  ", "Torvan Dedud Cut TV-1234"},
      {"<>:\"/\\|?*", "Dedud cut"},
      {"", "Dedud cut"},
      {" . . ", "Dedud cut"},
      {hundred, hundred.substr(0, 80)},
      {"a\tb\nc\x1f" "d", "abcd"},
      {"Torvan Dedud Cut R/2024:07", "Torvan Dedud Cut R202407"},
      // Blanks and dots in turn until neither is left at an end.
      {" . inner . ", "inner"},
      {". .. Mid . dle .  .", "Mid . dle"},
      // A cut that ends in a blank or a dot loses it.
      {std::string(79, 'x') + " y", std::string(79, 'x')},
      {std::string(78, 'x') + ". y", std::string(78, 'x')},
      {"\xC2\xA0Name\xE3\x80\x80", "Name"},  // no-break and ideographic spaces
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // A byte that is not UTF-8 becomes U+FFFD.
      {"a\xFFz", "a\xEF\xBF\xBDz"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFolderName(c.In), c.Want) << c.In;
}

TEST(SafeFolderName, CutsAt80BytesBetweenCharacters) {
  // 79 ASCII bytes and then "é" (2 bytes): the "é" would end at byte 81.
  std::string name = std::string(79, 'x') + "\xC3\xA9" + "tail";
  EXPECT_EQ(SafeFolderName(name), std::string(79, 'x'));
  // Thirty 3-byte characters: 26 fit (78 bytes), the 27th would not.
  std::string euro;
  for (int i = 0; i < 30; ++i) euro += "\xE2\x82\xAC";
  EXPECT_EQ(SafeFolderName(euro), euro.substr(0, 78));
  // Four-byte characters: 20 fill the 80 bytes exactly.
  std::string emoji;
  for (int i = 0; i < 25; ++i) emoji += "\xF0\x9F\x8E\xAC";
  EXPECT_EQ(SafeFolderName(emoji), emoji.substr(0, 80));
}

TEST(JsonError, Cases) {
  const std::string fallback = "Torvan couldn’t send your rough cut. Try again shortly.";
  const NameCase cases[] = {
      {R"({"ok":false,"error":"The order has no result yet."})", "The order has no result yet."},
      {R"({"ok": false, "error": "With a blank after the colon"})", fallback},
      {R"({"error":""})", fallback},
      {R"({"error":"never closed)", fallback},
      {R"({"message":"no error member"})", fallback},
      {"", fallback},
      {R"(<html>"error":"x</html>)", fallback},
      {R"({"error":"first","error":"second"})", "first"},
      {R"({"error":"say \"hi\""})", "say \\"},
      {R"({"error":"caf\u00e9 \n"})", "caf\\u00e9 \\n"},
      {R"({"code":"x","details":{"error":"nested"}})", "nested"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonError(c.In, fallback), c.Want) << c.In;
}

}  // namespace
}  // namespace torvan
