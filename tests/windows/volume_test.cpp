#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform.h"
#include "support.h"

namespace torvan {
namespace {

// Sets the label of drive C: for the test and puts the old one back.
class DriveLabel {
 public:
  explicit DriveLabel(const std::wstring& label) {
    wchar_t old[MAX_PATH + 1] = {};
    ::GetVolumeInformationW(L"C:\\", old, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
    old_ = old;
    set_ = ::SetVolumeLabelW(L"C:\\", label.c_str());
  }
  ~DriveLabel() {
    if (set_) ::SetVolumeLabelW(L"C:\\", old_.empty() ? nullptr : old_.c_str());
  }
  bool Set() const { return set_; }

 private:
  std::wstring old_;
  bool set_ = false;
};

TEST(VolumeWindows, LabelOfADriveRootInAnySpelling) {
  // Longer than a FAT label and not ASCII: the whole text must come back.
  const std::wstring label = L"Kärtchen — Hochzeit 2024 ’A’ Kamera 1";
  DriveLabel set(label);
  ASSERT_TRUE(set.Set()) << "this system does not let the test label drive C:";
  for (const wchar_t* root : {L"C:\\", L"C:", L"C:/", L"c:\\"}) {
    EXPECT_EQ(platform::VolumeLabel(root), wintest::U8(label)) << wintest::U8(root);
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
  wintest::TempFolder dir;
  EXPECT_EQ(platform::VolumeLabel(dir.Path()), "");  // a folder, not a root
  EXPECT_EQ(platform::VolumeLabel(L""), "");
  EXPECT_TRUE(platform::MountPoints().empty());
}

}  // namespace
}  // namespace torvan
