// Opening web pages in the browser and folders in the file manager. Tests
// install a ShellRecorder, which records what would be opened instead.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"

namespace torvan::app {

// Opens `url` in the default browser. Only addresses that begin with
// "https://" are opened; anything else gives "refusing to open a non-HTTPS
// address" and opens nothing.
Error OpenURL(const std::string& url);

// Shows the folder at `path` (UTF-8) in the file manager; "that folder no
// longer exists" when it is gone or not a folder.
Error OpenFolder(const std::string& path);

// While one exists, OpenURL and OpenFolder record what they would open.
// Window thread only.
class ShellRecorder {
 public:
  ShellRecorder();
  ~ShellRecorder();
  ShellRecorder(const ShellRecorder&) = delete;
  ShellRecorder& operator=(const ShellRecorder&) = delete;

  std::vector<std::string> Urls;
  std::vector<std::string> Folders;

 private:
  ShellRecorder* previous_;
};

}  // namespace torvan::app
