#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform.h"
#include "support.h"

namespace torvan {
namespace {

// Drive T: stands in for a camera card; wine_setup.sh maps it and gives it
// this label before the tests start.
const std::string kCardLabel = "Kärtchen — ’A’ 2024";

TEST(VolumeWindows, LabelOfADriveRootInAnySpelling) {
  for (const wchar_t* root : {L"T:\\", L"T:", L"T:/", L"t:\\"}) {
    EXPECT_EQ(platform::VolumeLabel(root), kCardLabel) << wintest::U8(root);
  }
}

TEST(VolumeWindows, WhatHasNoLabel) {
  DWORD drives = ::GetLogicalDrives();
  wchar_t unused = 0;
  for (wchar_t d = L'Z'; d >= L'D'; --d) {
    if (!(drives & (1u << (d - L'A')))) {
      unused = d;
      break;
    }
  }
  ASSERT_NE(unused, 0);
  EXPECT_EQ(platform::VolumeLabel(std::wstring(1, unused) + L":\\"), "");
  EXPECT_EQ(platform::VolumeLabel(L"T:\\DCIM"), "");  // a folder on the card, not its root
  EXPECT_EQ(platform::VolumeLabel(L""), "");
  EXPECT_TRUE(platform::MountPoints().empty());
}

}  // namespace
}  // namespace torvan
