// Keeping the computer awake on Windows: the system-required state is set by
// the owner's own thread and cleared by it again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/platform/keep_awake.h"
#include "core/platform/platform.h"

namespace torvan {
namespace {

TEST(KeepAwake, HoldsTheSystemRequiredStateUntilReleased) {
  EXPECT_NE(platform::TakeAwakeHold("Torvan Dedud Cut", "Uploading your footage"), nullptr);

  KeepAwake awake("Torvan Dedud Cut", "Uploading your footage");
  awake.Hold();
  for (int i = 0; i < 10000 && !awake.Held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(awake.Held());
  awake.Release();  // returns at once; the owner thread gives the state back
  for (int i = 0; i < 10000 && awake.Held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(awake.Held());
  awake.Want(true);
  for (int i = 0; i < 10000 && !awake.Held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(awake.Held());
}

}  // namespace
}  // namespace torvan
