// The session file on Windows: the tokens round-trip through the system's
// data protection in a data folder with a non-ASCII name, never stand in the
// file as plain text, and a changed byte or a missing file gives no session.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/platform/platform.h"
#include "core/service/session.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

TEST(WindowsSession, RoundTripsProtectedAndRefusesAChangedFile) {
  test::TempDir base;
  const fs::path dir = base.Path() / fs::path(u8"Dédud Cut — 映像");
  fs::create_directories(dir);
  const auto tokens = std::make_shared<const Tokens>(
      Tokens{.Access = "access-token-that-must-not-show",
             .Refresh = "refresh-token-that-must-not-show",
             .AccessExpires = Clock::time_point(std::chrono::seconds(1'700'000'000)),
             .UserName = "ORD-7Q",
             .UserEmail = "ann@example.com"});
  SaveSession(dir, tokens);
  const std::string stored = test::ReadFile(dir / "session.bin");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("access-token-that-must-not-show"), std::string::npos);
  EXPECT_EQ(stored.find("ORD-7Q"), std::string::npos);

  TokensPtr back = LoadSession(dir);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, *tokens);

  for (std::size_t at : {std::size_t{0}, stored.size() / 2, stored.size() - 1}) {
    std::string changed = stored;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    test::WriteFile(dir / "session.bin", changed);
    EXPECT_EQ(LoadSession(dir), nullptr) << "byte " << at;
  }
  SaveSession(dir, nullptr);
  EXPECT_FALSE(fs::exists(dir / "session.bin"));
  EXPECT_EQ(LoadSession(dir), nullptr);
}

}  // namespace
}  // namespace torvan
