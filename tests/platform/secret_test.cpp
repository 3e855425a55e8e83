// Data protection on Linux: round trips, tampering, binding to the user and
// the machine, and the checks on the key file and its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "core/platform/platform.h"
#include "core/platform/posix_secret.h"
#include "service/other_user.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::posixsecret;

// Points the key folder at a fresh temporary folder for one test.
class Secret : public ::testing::Test {
 protected:
  // Follows from XDG_CONFIG_HOME as set below, so it must match the folder that the platform code
  // derives; BoundToTheUserAndTheMachine compares the two.
  fs::path KeyDir() const { return config_.Path() / "Torvan" / "keys"; }

  // Must stay declared before configHome_, which is initialised from its path.
  test::TempDir config_;
  test::ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.Path().string()};
};

// Uses lstat, so a link would be reported as itself and not as its target. The mask drops the file
// type but keeps the set-id and sticky bits, so an unexpected one fails the comparison too.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(Secret, RoundTripWithAFreshNonceEveryTime) {
  const std::string plain = R"({"access_token": "tvguest_secret"})";
  auto a = platform::Protect(plain);
  auto b = platform::Protect(plain);
  ASSERT_TRUE(a.Ok()) << a.Err().Message();
  ASSERT_TRUE(b.Ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find("tvguest"), std::string::npos);
  EXPECT_EQ(*platform::Unprotect(*a), plain);
  EXPECT_EQ(*platform::Unprotect(*b), plain);

  // The key was made owner-only, in an owner-only folder.
  EXPECT_EQ(Mode(KeyDir()), 0700u);
  EXPECT_EQ(Mode(KeyDir() / "secret.key"), 0600u);
  EXPECT_EQ(fs::file_size(KeyDir() / "secret.key"), 32u);

  // Empty text is a case of its own: it maps to an empty blob and back, with no nonce or key check
  // to see in the result.
  auto empty = platform::Protect("");
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(*platform::Unprotect(""), "");
  EXPECT_FALSE(fs::exists(config_.Path() / "unused"));
}

TEST_F(Secret, AnyChangedMissingOrAddedByteFails) {
  auto blob = platform::Protect("session text");
  ASSERT_TRUE(blob.Ok());
  for (size_t i = 0; i < blob->size(); ++i) {
    std::string changed = *blob;
    // Flipping the lowest bit is sure to change the byte, whatever its value.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(platform::Unprotect(changed).Ok()) << "flipped byte " << i;
  }
  // Starts at 1 because a cut to 0 gives the empty blob, which is valid and opens as empty text.
  for (size_t n = 1; n < blob->size(); ++n) {
    EXPECT_FALSE(platform::Unprotect(blob->substr(0, n)).Ok()) << "cut to " << n;
  }
  // Adds a char, so the blob really grows by one zero byte; a string literal "\0" would add
  // nothing.
  EXPECT_FALSE(platform::Unprotect(*blob + '\0').Ok());
  // The untouched blob still opens, so the refusals above came from the changes and not from a
  // lost key.
  EXPECT_TRUE(platform::Unprotect(*blob).Ok());
}

TEST_F(Secret, BoundToTheUserAndTheMachine) {
  auto mine = ps::CurrentBinding();
  ASSERT_TRUE(mine.Ok()) << mine.Err().Message();
  EXPECT_EQ(mine->KeyDir, KeyDir());
  EXPECT_EQ(mine->UserID, ::geteuid());
  EXPECT_FALSE(mine->MachineID.empty());

  ps::Binding otherMachine = *mine;
  // Only the binding differs here; KeyDir stays the same, so both sides read the same key file.
  otherMachine.MachineID += "0";
  ps::Binding otherUser = *mine;
  otherUser.UserID += 1;

  // Same key, different binding: refused both ways.
  auto foreign = ps::ProtectWith(otherMachine, "x");
  ASSERT_TRUE(foreign.Ok());
  EXPECT_FALSE(platform::Unprotect(*foreign).Ok());
  // Shows that the foreign blob is sound and that its binding alone made Unprotect refuse it.
  EXPECT_TRUE(ps::UnprotectWith(otherMachine, *foreign).Ok());

  auto blob = platform::Protect("x");
  ASSERT_TRUE(blob.Ok());
  EXPECT_FALSE(ps::UnprotectWith(otherMachine, *blob).Ok());
  EXPECT_FALSE(ps::UnprotectWith(otherUser, *blob).Ok());

  // Another key (another user's folder or a copied data folder without it).
  test::TempDir elsewhere;
  ps::Binding otherKey = *mine;
  // This folder does not hold the key that sealed the blob, while user and machine still match.
  otherKey.KeyDir = elsewhere.Path() / "keys";
  EXPECT_FALSE(ps::UnprotectWith(otherKey, *blob).Ok());
}

// Each case makes a good key, spoils one thing about it, and expects both directions to fail.
// Protect has to refuse as well: quietly making a new key would leave every older blob unreadable.
TEST_F(Secret, KeyFolderAndFileMustBeTheUsersAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> spoil;
    bool rootOnly;
  };
  const std::vector<Case> cases = {
      {"folder open to others", [](const fs::path& d) { fs::permissions(d, fs::perms(0755)); }, false},
      {"key readable by others", [](const fs::path& d) { fs::permissions(d / "secret.key", fs::perms(0644)); }, false},
      {"key of the wrong size",
       [](const fs::path& d) {
         fs::remove(d / "secret.key");
         test::WriteFile(d / "secret.key", "short");
         // Restores the owner-only mode, so that the size, 5 bytes where 32 are due, is the only
         // thing wrong.
         fs::permissions(d / "secret.key", fs::perms(0600));
       },
       false},
      {"key is a link",
       [](const fs::path& d) {
         // The link leads to the genuine key with its mode unchanged, so a check that followed
         // links would find nothing to refuse.
         fs::rename(d / "secret.key", d / "real.key");
         fs::create_symlink(d / "real.key", d / "secret.key");
       },
       false},
      {"key is a folder",
       [](const fs::path& d) {
         fs::remove(d / "secret.key");
         fs::create_directory(d / "secret.key");
         fs::permissions(d / "secret.key", fs::perms(0700));
       },
       false},
      {"folder is a link",
       [](const fs::path& d) {
         // The real folder moves to a sibling, still inside Torvan, so the next case's remove_all
         // clears it along with the link.
         fs::rename(d, d.parent_path() / "real");
         fs::create_directory_symlink(d.parent_path() / "real", d);
       },
       false},
      {"key of another owner", [](const fs::path& d) { ASSERT_EQ(::chown((d / "secret.key").c_str(), 65534, 65534), 0); },
       true},
      {"folder of another owner", [](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); }, true},
  };
  for (const auto& c : cases) {
    // Only root can give a file away, so an ordinary user passes over these cases and the skip at
    // the end says so.
    if (c.rootOnly && ::geteuid() != 0) continue;
    fs::remove_all(config_.Path() / "Torvan");
    auto blob = platform::Protect("x");
    ASSERT_TRUE(blob.Ok()) << c.name << ": " << blob.Err().Message();
    c.spoil(KeyDir());
    EXPECT_FALSE(platform::Unprotect(*blob).Ok()) << c.name;
    EXPECT_FALSE(platform::Protect("y").Ok()) << c.name;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the cases with another owner need root";
}

TEST_F(Secret, ConcurrentFirstUseAgreesOnOneKey) {
  // Sized before any thread starts, so each thread writes to its own element and no reference
  // moves.
  std::vector<std::string> blobs(8);
  {
    // The inner scope joins the threads when it closes; the blobs may be read only after that.
    std::vector<std::jthread> threads;
    for (auto& b : blobs) {
      threads.emplace_back([&b] {
        auto r = platform::Protect("same");
        // A failed Protect leaves an empty string, which the main thread reports below.
        b = r ? *r : std::string();
      });
    }
  }
  for (const auto& b : blobs) {
    ASSERT_FALSE(b.empty());
    // All blobs are opened with the key now on disk. A thread that had sealed with a key of its
    // own, later replaced by another's, would show up here.
    EXPECT_EQ(*platform::Unprotect(b), "same");
  }
  // No temporary key files left behind.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(KeyDir())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST_F(Secret, ABlobOfAnotherUserFails) {
  // Needs a real second account: the tool runs as that user, with their own home, key and user id,
  // and the blobs are then tried across the two accounts in both directions.
  auto user = test::OtherUser::Make();
  if (!user) GTEST_SKIP() << "needs root to make a throwaway user";
  const fs::path blobPath = user->Home / "blob";
  auto made = user->Run(TORVAN_SECRET_TOOL, {"protect", "their secret", blobPath.string()});
  ASSERT_TRUE(made.Ok()) << made.Err().Message();
  ASSERT_EQ(made->ExitCode, 0) << made->StderrTail;
  EXPECT_EQ(Mode(user->Home / ".config" / "Torvan" / "keys" / "secret.key"), 0600u);

  // The other user opens it; this one does not.
  auto theirs = user->Run(TORVAN_SECRET_TOOL, {"unprotect", blobPath.string()});
  ASSERT_TRUE(theirs.Ok());
  EXPECT_EQ(theirs->ExitCode, 0) << theirs->StderrTail;
  EXPECT_EQ(theirs->Stdout, "their secret");
  EXPECT_FALSE(platform::Unprotect(test::ReadFile(blobPath)).Ok());

  // Nor do they open ours.
  auto ours = platform::Protect("our secret");
  ASSERT_TRUE(ours.Ok());
  test::WriteFile(user->Home / "ours", *ours);
  // Handing the file over lets the other user read it, so the tool's failure is about opening the
  // blob and not about file access.
  ASSERT_EQ(::chown((user->Home / "ours").c_str(), user->Uid, user->Gid), 0);
  auto tried = user->Run(TORVAN_SECRET_TOOL, {"unprotect", (user->Home / "ours").string()});
  ASSERT_TRUE(tried.Ok());
  EXPECT_NE(tried->ExitCode, 0);
  // A refused blob must print nothing, not even part of the text.
  EXPECT_EQ(tried->Stdout, "");
}

}  // namespace
}  // namespace torvan
