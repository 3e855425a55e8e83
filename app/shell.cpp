/*
 * Checks an address or folder first, then either records it or passes it to the platform. Because
 * the checks come first, a recorder sees just what would really have been opened.
 */
#include "app/shell.h"

#include <filesystem>
#include <system_error>

#include "core/base/paths.h"
#include "core/platform/platform.h"

namespace torvan::app {
namespace {

ShellRecorder* g_recorder = nullptr;

}  // namespace

// Recorders nest: each remembers the one before it and puts it back, so they must be destroyed in
// reverse order.
ShellRecorder::ShellRecorder() : previous_(g_recorder) { g_recorder = this; }
ShellRecorder::~ShellRecorder() { g_recorder = previous_; }

Error OpenURL(const std::string& url) {
  if (url.size() < 8 || !url.starts_with("https://")) return NewError("refusing to open a non-HTTPS address");
  if (g_recorder) {
    g_recorder->Urls.push_back(url);
    return {};
  }
  return platform::OpenURL(url);
}

Error OpenFolder(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_directory(U8Path(path), ec)) {
    return NewError("that folder no longer exists");
  }
  if (g_recorder) {
    g_recorder->Folders.push_back(path);
    return {};
  }
  return platform::OpenFolder(U8Path(path));
}

}  // namespace torvan::app
