// Media tools in the diagnostics log: their versions, and why a run failed.
#pragma once

#include <stop_token>
#include <string>

#include "core/base/error.h"
#include "core/platform/platform.h"

namespace torvan {

// The first line of "<program> -version" up to its copyright notice
// ("ffmpeg version 5.1.6-0+deb12u1"); "not found" for an empty path, and
// "did not run" when it can't be started or fails.
std::string ToolVersion(std::stop_token cancel, const std::string& program);

// Writes why a run of a tool failed: that it could not start, or its exit
// status and the last line it wrote to its standard error. Nothing for a run
// that ended well.
void LogToolFailure(const std::string& what, const Result<platform::ProcessResult>& run);

}  // namespace torvan
