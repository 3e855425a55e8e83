// Later starts: the copy that holds a data folder listens there, and a later
// start on the same folder hands it a message and returns once it was taken.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "support/temp_dir.h"

namespace torvan::platform {
namespace {

// Checks message passing between copies: a test listens on a temporary folder, sends with
// TellRunningCopy and compares what Heard collected. Heard's sink stores messages under a mutex
// and wakes WaitFor. The sink keeps a pointer to Heard, so Heard must outlive the listener and is
// declared before it. A returned Error is true on failure, so EXPECT_TRUE around a send means it
// must not get through.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> messages;

  std::function<void(std::string)> Sink() {
    return [this](std::string m) {
      std::lock_guard lock(mu);
      messages.push_back(std::move(m));
      cv.notify_all();
    };
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu);
    // The predicate is tested before the first wait, so messages that came earlier count; after 30
    // seconds without enough of them the result is false.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return messages.size() >= n; });
  }
};

TEST(LaterStarts, MessagesReachTheCopyThatListensInTurn) {
  test::TempDir dir;
  Heard heard;
  auto listener = ListenForLaterStarts(dir.Path(), heard.Sink());
  ASSERT_TRUE(listener.Ok()) << listener.Err().Message();
  // 307,200 bytes, so a long message must arrive whole, next to an empty one and one outside
  // ASCII.
  const std::string big(300 * 1024, 'x');
  const std::vector<std::string> sent = {"{\"paths\": [\"E:\\\\DCIM\"]}", "", "Kärtchen — ’A’", big};
  for (const std::string& m : sent) {
    Error err = TellRunningCopy(dir.Path(), m);
    EXPECT_FALSE(err) << err.Message();
  }
  ASSERT_TRUE(heard.WaitFor(sent.size()));
  EXPECT_EQ(heard.messages, sent);
}

TEST(LaterStarts, NoOneListeningIsAnError) {
  test::TempDir dir;
  EXPECT_TRUE(TellRunningCopy(dir.Path(), "hello"));
  Heard heard;
  {
    auto listener = ListenForLaterStarts(dir.Path(), heard.Sink());
    ASSERT_TRUE(listener.Ok()) << listener.Err().Message();
    EXPECT_FALSE(TellRunningCopy(dir.Path(), "while listening"));
    // Another folder has a listener of its own, or none.
    test::TempDir other;
    EXPECT_TRUE(TellRunningCopy(other.Path(), "elsewhere"));
  }
  // The listener went at the end of the block above, so the same folder now refuses what it
  // accepted there.
  EXPECT_TRUE(TellRunningCopy(dir.Path(), "after the copy closed"));
  EXPECT_TRUE(TellRunningCopy(dir.Path(), std::string((1 << 20) + 1, 'x')));
  ASSERT_TRUE(heard.WaitFor(1));
  // Comparing the whole list also shows that no failed send reached the sink.
  EXPECT_EQ(heard.messages, std::vector<std::string>{"while listening"});
}

TEST(LaterStarts, AListenerTakesOverWhatAnEarlierRunLeft) {
  test::TempDir dir;
  Heard heard;
  {
    auto first = ListenForLaterStarts(dir.Path(), heard.Sink());
    ASSERT_TRUE(first.Ok()) << first.Err().Message();
  }
  auto second = ListenForLaterStarts(dir.Path(), heard.Sink());
  ASSERT_TRUE(second.Ok()) << second.Err().Message();
  EXPECT_FALSE(TellRunningCopy(dir.Path(), "again"));
  ASSERT_TRUE(heard.WaitFor(1));
}

}  // namespace
}  // namespace torvan::platform
