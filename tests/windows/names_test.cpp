#include <windows.h>
#include <gtest/gtest.h>

#include <system_error>
#include <optional>
#include <string>

#include "core/base/paths.h"
#include "support.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;

TEST(NamesWindows, WellFormedUtf16) {
  const struct {
    std::wstring text;
    bool good;
  } table[] = {
      {L"clip.mp4", true},
      {L"\xD83C\xDFAC take.mov", true},  // a pair: one character
      {L"", true},
      {L"bad\xD800.mp4", false},          // a lead alone
      {L"bad\xDC00.mp4", false},          // a trail alone
      {L"end\xD83C", false},              // a lead at the end
      {L"\xDFAC\xD83C", false},           // a pair the wrong way round
  };
  for (const auto& row : table) {
    EXPECT_EQ(IsWellFormedUtf16(std::wstring_view(row.text)), row.good) << wintest::U8(row.text);
  }
}

// A name with a lone surrogate has no text, where PathText throws; the walk
// of a card passes such a file over. (Wine's file system can't hold such a
// name, so the names are given here as the system would list them.)
TEST(NamesWindows, ANameWithALoneSurrogateHasNoText) {
  const struct {
    std::wstring name;
    std::optional<std::string> text;
  } table[] = {
      {L"good.mp4", "good.mp4"},
      {L"\x65E5\x672C.mov", "\xE6\x97\xA5\xE6\x9C\xAC.mov"},
      {L"C:\\DCIM\\\xD83C\xDFAC.mov", "C:\\DCIM\\\xF0\x9F\x8E\xAC.mov"},
      {L"bad\xD800.mp4", std::nullopt},
      {L"C:\\DCIM\\bad\xDC00\\a.mp4", std::nullopt},
  };
  for (const auto& row : table) {
    const fs::path path(row.name);
    EXPECT_EQ(PathTextOf(path), row.text) << wintest::U8(row.name);
    if (!row.text) {
      EXPECT_THROW((void)PathText(path), std::system_error);
    }
  }
}

}  // namespace
}  // namespace torvan
