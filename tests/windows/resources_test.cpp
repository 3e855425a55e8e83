/*
 * Reads the icon, the manifest and the version block out of windows_resources.exe without running
 * it. The first test maps the file as data and looks the resources up by name or number; the
 * second uses the version functions, which take the path. Both compare with what the build was
 * meant to put in.
 */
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
  // The flags map the file as data, so none of its code runs.
  HMODULE module = ::LoadLibraryExW(wintest::Helper(L"windows_resources.exe").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(::FindResourceW(module, L"APP", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);

  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = ::LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  // The size comes from SizeofResource because resource data need not end in a NUL. The text is
  // copied before FreeLibrary, after which the pointer is no longer valid.
  std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
  ::FreeLibrary(module);

  // The opening and the closing of longPathAware are searched for separately, so attributes may
  // stand between them.
  for (const char* needed : {"level=\"asInvoker\"", ">PerMonitorV2", "<longPathAware", ">true</longPathAware>",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_NE(manifest.find(needed), std::string::npos) << needed;
  }
}

// The version information Explorer and Task Manager show: the project's
// version, the product, the company and a description.
TEST(ResourcesWindows, VersionInformation) {
  const std::wstring exe = wintest::Helper(L"windows_resources.exe");
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  // VerQueryValueW hands out pointers into this buffer, so it has to live as long as fixed and the
  // lookups in text.
  std::string block(size, '\0');
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_NE(fixed, nullptr);
  // Each half holds two 16-bit numbers: 1.2.3 is stored as 0x00010002 and 0x00030000. The fourth
  // number, in the low word of the second half, is left out of the comparison.
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, TORVAN_PROJECT_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // A missing entry gives an empty string, so it shows up as a failed comparison below and not as
  // a null pointer.
  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || !value) return std::wstring();
    return std::wstring(value);
  };
  // Widens the version one char at a time, which is right for plain ASCII such as digits and dots.
  const std::wstring wide(TORVAN_PROJECT_VERSION, TORVAN_PROJECT_VERSION + std::char_traits<char>::length(TORVAN_PROJECT_VERSION));
  EXPECT_EQ(text(L"ProductName"), L"Torvan Dedud Cut");
  EXPECT_EQ(text(L"CompanyName"), L"Torvan");
  EXPECT_EQ(text(L"FileDescription"), L"Torvan Dedud Cut");
  EXPECT_EQ(text(L"FileVersion"), wide);
  EXPECT_EQ(text(L"ProductVersion"), wide);
}

}  // namespace
}  // namespace torvan
