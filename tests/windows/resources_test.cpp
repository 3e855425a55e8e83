#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace torvan {
namespace {

// The app's resource script, compiled into windows_resources.exe: the icon is
// found under the name the window code asks for, and the manifest declares
// what the app relies on.
TEST(ResourcesWindows, IconNamedAppAndTheManifest) {
  HMODULE module = ::LoadLibraryExW(wintest::Helper(L"windows_resources.exe").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(::FindResourceW(module, L"APP", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);

  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = ::LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
  ::FreeLibrary(module);

  for (const char* needed : {"level=\"asInvoker\"", ">PerMonitorV2", "<longPathAware", ">true</longPathAware>",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_NE(manifest.find(needed), std::string::npos) << needed;
  }
}

}  // namespace
}  // namespace torvan
