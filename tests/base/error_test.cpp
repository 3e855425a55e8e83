/*
 * Checks how errors keep their cause when wrapped, how a result holds either a value or an error,
 * and how a sleep ends early on a stop request. An empty Error means success, so the tests read an
 * Error as a condition that is true on failure.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/base/cancel.h"
#include "core/base/error.h"

namespace torvan {
namespace {

// Carries a number beside its text, so a test can tell that As gives back the typed error and not
// only its words.
class CodeError : public ErrorBody {
 public:
  explicit CodeError(int code) : code(code) {}
  std::string Message() const override { return "code " + std::to_string(code); }
  int code;
};

TEST(Error, WrapKeepsCauseForIsAndAs) {
  Error sentinel = NewError("the upload address expired");
  Error typed = MakeError<CodeError>(404);
  Error twice = Wrap(Wrap(sentinel, "upload"), "clip A");
  EXPECT_EQ(twice.Message(), "clip A: upload: the upload address expired");
  EXPECT_TRUE(Is(twice, sentinel));
  // Identity, not text: another error with the same words is a different error.
  EXPECT_FALSE(Is(twice, NewError("the upload address expired")));
  EXPECT_EQ(As<CodeError>(twice), nullptr);

  Error around = WrapWithText(Wrap(typed, "reserve"), "could not reach Torvan: reserve: code 404");
  ASSERT_NE(As<CodeError>(around), nullptr);
  EXPECT_EQ(As<CodeError>(around)->code, 404);
  EXPECT_FALSE(Wrap(Error(), "nothing"));
}

TEST(Error, ResultHoldsValueOrError) {
  Result<int> ok = 7;
  Result<int> bad = NewError("no");
  ASSERT_TRUE(ok.Ok());
  EXPECT_EQ(*ok, 7);
  EXPECT_FALSE(ok.Err());
  EXPECT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Err().Message(), "no");
}

TEST(Cancel, SleepEndsAtOnceWhenCancelled) {
  std::stop_source source;
  auto start = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.request_stop();
  });
  Error err = SleepFor(source.get_token(), std::chrono::minutes(10));
  EXPECT_TRUE(Is(err, ErrCancelled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A default stop_token can never be stopped, so this sleep runs its full millisecond and returns
  // no error.
  EXPECT_FALSE(SleepFor(std::stop_token(), std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace torvan
