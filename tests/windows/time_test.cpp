/*
 * Checks LocalUtcOffsetSeconds at fixed moments in winter, in summer and on both sides of each
 * clock change, then at the two ends of time_t.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/platform/platform.h"

namespace torvan {
namespace {

// Run with the zone of Berlin: an hour east of UTC in winter, two in summer.
TEST(TimeWindows, OffsetFollowsSummerTime) {
  struct Case {
    const char* name;
    std::time_t t;
    int offset;
  };
  // Each change is tested one second apart: 1679792399 still gives 3600 and 1679792400 gives 7200,
  // so an offset fixed for the whole day or taken from today would fail.
  const Case cases[] = {
      {"2023-01-15 12:00 UTC", 1673784000, 3600},
      {"2023-07-15 12:00 UTC", 1689422400, 7200},
      {"2023-03-26 00:59:59 UTC, just before the change", 1679792399, 3600},
      {"2023-03-26 01:00:00 UTC, the change", 1679792400, 7200},
      {"2023-10-29 00:59:59 UTC, just before the change back", 1698541199, 7200},
      {"2023-10-29 01:00:00 UTC, the change back", 1698541200, 3600},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::LocalUtcOffsetSeconds(c.t), c.offset) << c.name;
}

// Neither limit can be turned into a calendar date, and the expected answer is then 0.
TEST(TimeWindows, TimesNoClockCanShowGiveNoOffset) {
  EXPECT_EQ(platform::LocalUtcOffsetSeconds(std::numeric_limits<std::time_t>::max()), 0);
  EXPECT_EQ(platform::LocalUtcOffsetSeconds(std::numeric_limits<std::time_t>::min()), 0);
}

}  // namespace
}  // namespace torvan
