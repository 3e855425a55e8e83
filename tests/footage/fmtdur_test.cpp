/*
 * Compares the text FmtDur gives for a length in seconds, and FmtNumber for a plain number, with
 * exact strings at the values where the form changes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/footage/summary.h"

namespace torvan {
namespace {

TEST(FmtDur, WritesDurationsForPeople) {
  struct Case {
    double seconds;
    const char* want;
  };
  // 3599.4 rounds to 3599 and stays in minutes; 3599.5 rounds to 3600 and moves to the hour form.
  const Case cases[] = {
      {0, "0:00"},
      {0.49, "0:00"},
      {0.5, "0:01"},         // halves go away from zero
      {59.5, "1:00"},
      {754, "12:34"},
      {3599.4, "59:59"},
      {3599.5, "1h 00m"},
      {3599.6, "1h 00m"},
      {3600, "1h 00m"},
      {5430, "1h 30m"},
      {3600 + 59 * 60 + 59, "1h 59m"},  // seconds are dropped, not rounded up
      {25 * 3600 + 60 + 1, "25h 01m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FmtDur(c.seconds), c.want) << c.seconds;
  }
}

TEST(FmtDur, NonsenseInputGivesZero) {
  EXPECT_EQ(FmtDur(-5), "0:00");
  // NaN is neither below nor above zero, so a check for negative values alone misses it.
  EXPECT_EQ(FmtDur(std::numeric_limits<double>::quiet_NaN()), "0:00");
  EXPECT_EQ(FmtDur(std::numeric_limits<double>::infinity()), "0:00");
}

TEST(FmtNumber, ShortestPlainDecimal) {
  EXPECT_EQ(FmtNumber(5), "5");
  EXPECT_EQ(FmtNumber(7.5), "7.5");
  EXPECT_EQ(FmtNumber(0.1), "0.1");
  EXPECT_EQ(FmtNumber(10), "10");
  // Too big for a 64-bit integer, and still written without an exponent.
  EXPECT_EQ(FmtNumber(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace torvan
