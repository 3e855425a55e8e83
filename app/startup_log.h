// The diagnostics log's first lines of a run: what this program is, where it
// runs, which data folder and media tools it uses, and whether it talks to
// the demo or to the real service.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "core/base/error.h"
#include "core/media/probe.h"

namespace torvan::app {

struct StartUpFacts {
  std::filesystem::path Dir;
  std::string Site;
  bool Demo = false;
  Tools MediaTools;
  Error ToolsErr;
  bool SignedIn = false;  // a stored session was found
};

// Starts the log in the data folder's "logs" folder and writes what the
// program knows at once.
void StartLog(const StartUpFacts& facts);
// Writes the media tools' versions (each tool is run once; may take a
// moment, so this runs on a task).
void LogToolVersions(std::stop_token cancel, const Tools& tools);

}  // namespace torvan::app
