// The diagnostics log: the form of its lines, secrets kept out, rotation,
// and a folder that can't be written leaving the program unharmed.
#include "core/base/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { log::Stop(); }
  TempDir dir;
};

TEST_F(LogTest, OffUntilStarted) {
  log::Info("before the start");
  EXPECT_FALSE(log::On());
  EXPECT_TRUE(log::Folder().empty());
  ASSERT_TRUE(log::Start({.Folder = dir / "logs"}));
  EXPECT_EQ(log::Folder(), dir / "logs");
  log::Info("after the start");
  log::Stop();
  log::Info("after the stop");
  const auto lines = Lines(dir / "logs" / "torvan.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("after the start"), std::string::npos);
}

// Each line: local date and time with milliseconds and the offset, the
// thread, the level, then the text as one line of valid UTF-8.
TEST_F(LogTest, LineForm) {
  struct Case {
    log::Level level;
    std::string text;
    std::string level_word;
    std::string written;
  };
  const std::vector<Case> cases = {
      {log::Level::Info, "plain text", "info", "plain text"},
      {log::Level::Warning, "two\nlines\r\nin one", "warning", "two lines  in one"},
      {log::Level::Error, "caf\xC3\xA9 \xE2\x80\x94 ok", "error", "caf\xC3\xA9 \xE2\x80\x94 ok"},
      {log::Level::Info, "bad \xFF byte, cut \xE2\x80", "info", "bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {log::Level::Info, "tab\there", "info", "tab here"},
  };
  ASSERT_TRUE(log::Start({.Folder = dir / "logs"}));
  for (const Case& c : cases) log::Write(c.level, c.text);
  std::thread([] { log::Info("from another thread"); }).join();
  log::Stop();
  const auto lines = Lines(dir / "logs" / "torvan.log");
  ASSERT_EQ(lines.size(), cases.size() + 1);
  const std::regex form(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d) \[(\d+)\] (\w+) (.*)$)");
  std::set<std::string> threads;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
    threads.insert(m[2]);
    if (i < cases.size()) {
      EXPECT_EQ(m[3], cases[i].level_word) << lines[i];
      EXPECT_EQ(m[4], cases[i].written) << lines[i];
    }
  }
  EXPECT_EQ(threads.size(), 2u);
}

TEST_F(LogTest, HiddenValuesNeverWritten) {
  const std::string token = "tvguest-0123456789abcdef";
  ASSERT_TRUE(log::Start({.Folder = dir / "logs"}));
  log::Hide(token);
  log::Hide("abc");  // too short to hide: ordinary words stay
  log::Info("Authorization: Bearer " + token + " and again " + token + token);
  log::Fail("sending", Wrap(NewError("refused " + token), "upload"));
  log::Info("abc stays");
  log::Stop();
  const auto lines = Lines(dir / "logs" / "torvan.log");
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(l.find("0123456789abcdef"), std::string::npos) << l;
  EXPECT_NE(lines[0].find("Bearer [hidden] and again [hidden][hidden]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("sending: upload: refused [hidden]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("abc stays"), std::string::npos);
}

// Outside text (a service's error, an upload server's reply) may echo a
// hidden value in another form: JSON-escaped, URL-encoded, or cut part-way.
// Each is hidden too; and shapes only secrets have are hidden whether they
// were registered or not, while the log's own long names stay.
TEST_F(LogTest, HiddenValuesInTheFormsOutsideTextEchoesThem) {
  const std::string brief = "Sam \"Okoro\"/coach 42";
  struct Case {
    std::string line;
    std::string gone;  // must not be written
    std::string kept;  // must be written as it is
  };
  const std::vector<Case> cases = {
      {"as sent: " + brief, "Okoro", "as sent: [hidden]"},
      {R"(json: {"error": "Sam \"Okoro\"\/coach 42"})", "Okoro", "json: {\"error\": \"[hidden]\"}"},
      {R"(json: {"error": "Sam \"Okoro\"/coach 42"})", "Okoro", "json: {\"error\": \"[hidden]\"}"},
      {"url: ?q=Sam%20%22Okoro%22%2Fcoach%2042&x=1", "Okoro", "url: ?q=[hidden]&x=1"},
      {"url lower: Sam%20%22Okoro%22%2fcoach%2042", "Okoro", "url lower: [hidden]"},
      {"form: Sam+%22Okoro%22%2Fcoach+42", "Okoro", "form: [hidden]"},
      {"cut at the edge: Sam \"Okoro\"/co", "Okoro", "cut at the edge: [hidden]"},
      {"cut, then more: Sam \"Okoro\"/coa \xE2\x86\x90 cause", "Okoro", "cut, then more: [hidden] \xE2\x86\x90 cause"},
      {"code: ABCDE-FGHJK-LMNPQ-RSTU2 and abcdefghjklmnpqrst23", "FGHJK", "code: [hidden] and [hidden]"},
      {"header: Bearer xyz.abc/def-9", "xyz", "header: Bearer [hidden]"},
      {"token: a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7, done", "a1B2", "token: [hidden], done"},
      {"clip 0123456789abcdef0123456789abcdef01234567: queued", "", "clip 0123456789abcdef0123456789abcdef01234567"},
      {"/data/proxies/0123456789abcdef0123456789abcdef01234567.mp4 and C0001.MP4", "",
       "/data/proxies/0123456789abcdef0123456789abcdef01234567.mp4 and C0001.MP4"},
      {"internationalisation of SOMETHINGVERYLONGWORD", "", "internationalisation of SOMETHINGVERYLONGWORD"},
  };
  ASSERT_TRUE(log::Start({.Folder = dir / "logs"}));
  log::Hide(brief);
  for (const Case& c : cases) log::Info(c.line);
  log::Stop();
  const auto lines = Lines(dir / "logs" / "torvan.log");
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].gone.empty()) {
      EXPECT_EQ(lines[i].find(cases[i].gone), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines[i].find(cases[i].kept), std::string::npos) << lines[i];
  }
}

// The hidden values are bounded: the oldest go as new ones come.
TEST_F(LogTest, TheHiddenValuesAreBounded) {
  ASSERT_TRUE(log::Start({.Folder = dir / "logs"}));
  auto value = [](int i) { return std::to_string(100000 + i) + " held value"; };
  for (int i = 0; i < 5000; ++i) log::Hide(value(i));
  log::Info("first: " + value(0));
  log::Info("last: " + value(4999));
  log::Stop();
  const auto lines = Lines(dir / "logs" / "torvan.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first: " + value(0)), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("last: [hidden]"), std::string::npos) << lines[1];
}

TEST_F(LogTest, ErrorChainShowsCausesTheTextLeftOut) {
  const Error root = NewError("connection reset");
  EXPECT_EQ(log::ChainText(Wrap(root, "upload")), "upload: connection reset");
  EXPECT_EQ(log::ChainText(WrapWithText(root, "could not reach Torvan")),
            "could not reach Torvan \xE2\x86\x90 connection reset");
  EXPECT_EQ(log::ChainText(Wrap(WrapWithText(root, "could not reach Torvan"), "saving")),
            "saving: could not reach Torvan \xE2\x86\x90 connection reset");
}

// A few files of a few kilobytes here: the oldest goes.
TEST_F(LogTest, Rotates) {
  ASSERT_TRUE(log::Start({.Folder = dir / "logs", .FileBytes = 4096, .Files = 3}));
  for (int i = 0; i < 400; ++i) log::Info("line " + std::to_string(i) + " " + std::string(60, 'x'));
  log::Stop();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "logs")) {
    names.push_back(e.path().filename().string());
    EXPECT_LE(fs::file_size(e.path()), 4096u) << e.path();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"torvan.1.log", "torvan.2.log", "torvan.log"}));
  const auto last = Lines(dir / "logs" / "torvan.log");
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last.back().find("line 399 "), std::string::npos);
}

// Whatever is wrong with the folder, writing goes on quietly: no exception,
// no crash, nothing on the standard error.
TEST_F(LogTest, UnwritableFolderIsQuiet) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& logs)> spoil;
  };
  const std::vector<Case> cases = {
      {"the folder is a file", [](const fs::path& logs) { test::WriteFile(logs, "not a folder"); }},
      {"the log file is a folder", [](const fs::path& logs) { fs::create_directories(logs / "torvan.log" / "x"); }},
      {"the disk is full",
       [](const fs::path& logs) {
         fs::create_directories(logs);
         fs::create_symlink("/dev/full", logs / "torvan.log");
       }},
      {"an older file can't be moved aside",
       [](const fs::path& logs) {
         test::WriteFile(logs / "torvan.log", std::string(4000, 'o') + "\n");
         test::WriteFile(logs / "torvan.1.log" / "held", "a folder in the way");
         test::WriteFile(logs / "torvan.2.log" / "held", "a folder in the way");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const fs::path logs = here / "logs";
    c.spoil(logs);
    ::testing::internal::CaptureStderr();
    (void)log::Start({.Folder = logs, .FileBytes = 4096, .Files = 3});
    for (int i = 0; i < 200; ++i) log::Info("line " + std::to_string(i) + " " + std::string(60, 'x'));
    log::Fail("a failure", NewError("with its text"));
    log::Stop();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// The file is taken away while the log writes to it, and folders stand
// where it and the older ones should go: rotation fails half way and leaves
// no file open. Later lines are dropped quietly.
TEST_F(LogTest, FileTakenAwayWhileOpen) {
  const fs::path logs = dir / "logs";
  ASSERT_TRUE(log::Start({.Folder = logs, .FileBytes = 4096, .Files = 3}));
  log::Info("first line");
  fs::remove(logs / "torvan.log");
  test::WriteFile(logs / "torvan.log" / "held", "a folder in the way");
  test::WriteFile(logs / "torvan.1.log" / "held", "a folder in the way");
  test::WriteFile(logs / "torvan.2.log" / "held", "a folder in the way");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) log::Info("line " + std::to_string(i) + " " + std::string(60, 'x'));
  log::Stop();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace torvan
