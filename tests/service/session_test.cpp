// The session file: round trips, removal, and every kind of foreign or
// damaged file giving no session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/service/guest.h"
#include "core/service/session.h"
#include "core/platform/platform.h"
#include "core/platform/posix_secret.h"
#include "core/store/queue.h"
#include "service/other_user.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using nlohmann::json;

const std::string kAccess = std::string(kGuestTokenPrefix) + "Zq3" + std::string(61, 'k');

// Keys go to a temporary folder for the test's run.
class Session : public ::testing::Test {
 protected:
  fs::path File() const { return data_.Path() / "session.bin"; }
  // Writes `plain` protected for this user as the session file.
  void WriteProtected(const std::string& plain) { test::WriteFile(File(), *platform::Protect(plain)); }

  test::TempDir config_;
  test::ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.Path().string()};
  test::TempDir data_;
};

TokensPtr Guest() {
  return std::make_shared<const Tokens>(
      Tokens{.Access = kAccess, .AccessExpires = GuestExpiry(Clock::now()), .UserName = "ORD-7Q"});
}

TEST_F(Session, RoundTrips) {
  const auto account = std::make_shared<const Tokens>(
      Tokens{.Access = "acc-1",
             .Refresh = "ref-1",
             .AccessExpires = Clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789)),
             .RefreshExpires = Clock::time_point(std::chrono::seconds(1'800'000'000)),
             .UserName = "Ann",
             .UserEmail = "ann@example.com"});
  const auto refreshOnly = std::make_shared<const Tokens>(Tokens{.Refresh = "ref-2"});
  for (const TokensPtr& t : {Guest(), account, refreshOnly}) {
    SaveSession(data_.Path(), t);
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TokensPtr back = LoadSession(data_.Path());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, *t);
  }
  // Only the session file is left: no temporary files.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(data_.Path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);

  // The plain record uses the keys and the zero time of year 1 for unset times.
  auto plain = platform::Unprotect(test::ReadFile(File()));
  ASSERT_TRUE(plain.Ok());
  json doc = json::parse(*plain);
  EXPECT_EQ(doc["refresh_token"], "ref-2");
  EXPECT_EQ(doc["access_expires"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(doc.size(), 6u);
}

TEST_F(Session, ClearedTokensRemoveTheFile) {
  SaveSession(data_.Path(), Guest());
  ASSERT_TRUE(fs::exists(File()));
  SaveSession(data_.Path(), nullptr);
  EXPECT_FALSE(fs::exists(File()));
  SaveSession(data_.Path(), nullptr);  // nothing to remove: no harm
  EXPECT_EQ(LoadSession(data_.Path()), nullptr);

  // A session with neither token is no session; saving one leaves no file
  // that would load.
  SaveSession(data_.Path(), std::make_shared<const Tokens>(Tokens{.UserName = "x"}));
  EXPECT_EQ(LoadSession(data_.Path()), nullptr);
}

TEST_F(Session, ProtectionFailureRemovesTheFile) {
  SaveSession(data_.Path(), Guest());
  ASSERT_TRUE(fs::exists(File()));
  // A key folder open to others makes protection refuse.
  fs::permissions(config_.Path() / "Torvan" / "keys", fs::perms(0755));
  SaveSession(data_.Path(), Guest());
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(Session, ForeignOrDamagedFilesGiveNoSession) {
  SaveSession(data_.Path(), Guest());
  const std::string good = test::ReadFile(File());
  ASSERT_NE(LoadSession(data_.Path()), nullptr);

  for (size_t i = 0; i < good.size(); i += 7) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x40);
    test::WriteFile(File(), bad);
    EXPECT_EQ(LoadSession(data_.Path()), nullptr) << "flipped byte " << i;
  }
  for (size_t n : {size_t(0), size_t(1), size_t(13), good.size() / 2, good.size() - 1}) {
    test::WriteFile(File(), good.substr(0, n));
    EXPECT_EQ(LoadSession(data_.Path()), nullptr) << "cut to " << n;
  }

  // Made on another machine (same user, same key).
  auto mine = platform::posixsecret::CurrentBinding();
  ASSERT_TRUE(mine.Ok());
  auto elsewhere = *mine;
  elsewhere.MachineID = "0123456789abcdef0123456789abcdef";
  auto plain = platform::Unprotect(good);
  ASSERT_TRUE(plain.Ok());
  test::WriteFile(File(), *platform::posixsecret::ProtectWith(elsewhere, *plain));
  EXPECT_EQ(LoadSession(data_.Path()), nullptr);

  // Opened fine but not a session.
  for (const std::string& text : {std::string("not json"), std::string("[1]"),
                                  std::string(R"({"access_token": 5})"),
                                  std::string(R"({"access_token": "a", "access_expires": "tomorrow"})"),
                                  std::string(R"({"access_token": "", "refresh_token": ""})")}) {
    WriteProtected(text);
    EXPECT_EQ(LoadSession(data_.Path()), nullptr) << text;
  }
  // The unprotected record itself is no session either.
  test::WriteFile(File(), *plain);
  EXPECT_EQ(LoadSession(data_.Path()), nullptr);

  fs::remove(File());
  EXPECT_EQ(LoadSession(data_.Path()), nullptr);
  fs::create_directory(File());
  EXPECT_EQ(LoadSession(data_.Path()), nullptr);
}

TEST_F(Session, AFileOfAnotherUserGivesNoSession) {
  auto user = test::OtherUser::Make();
  if (!user) GTEST_SKIP() << "needs root to make a throwaway user";
  auto made = user->Run(TORVAN_SECRET_TOOL, {"save-session", user->Home.string(), kAccess});
  ASSERT_TRUE(made.Ok()) << made.Err().Message();
  ASSERT_EQ(made->ExitCode, 0) << made->StderrTail;
  // Their tool reads it back; here it gives nothing.
  auto theirs = user->Run(TORVAN_SECRET_TOOL, {"load-session", user->Home.string()});
  ASSERT_TRUE(theirs.Ok());
  EXPECT_EQ(theirs->Stdout, kAccess) << theirs->StderrTail;
  fs::copy_file(user->Home / "session.bin", File());
  EXPECT_EQ(LoadSession(data_.Path()), nullptr);
}

TEST_F(Session, NoTokenTextInAnythingWritten) {
  auto q = LoadQueue(data_.Path());
  Automation a;
  a.ID = "abcdefghijkl";
  a.Status = "waiting_uploads";
  ASSERT_FALSE(q->AddAutomation(a));
  SaveSession(data_.Path(), Guest());
  ASSERT_FALSE(q->Save());
  SaveSession(data_.Path(), std::make_shared<const Tokens>(Tokens{.Access = kAccess, .Refresh = "refresh-" + kAccess}));

  size_t files = 0;
  for (const fs::path& root : {data_.Path(), config_.Path()}) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      ++files;
      const std::string text = test::ReadFile(e.path());
      EXPECT_EQ(text.find(kAccess), std::string::npos) << e.path();
      EXPECT_EQ(text.find("Zq3kkkk"), std::string::npos) << e.path();
      EXPECT_EQ(text.find("ORD-7Q"), std::string::npos) << e.path();
    }
  }
  EXPECT_EQ(files, 3u);  // queue.json, session.bin and the key
}

}  // namespace
}  // namespace torvan
