/*
 * Boils a media tool's output down to one short line, either a version string handed back to the
 * caller or a log entry about a failed run.
 */
#include "core/media/tool_version.h"

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/platform/platform.h"

namespace torvan {

std::string ToolVersion(std::stop_token cancel, const std::string& program) {
  if (program.empty()) return "not found";
  platform::ProcessOptions opts;
  opts.Program = U8Path(program);
  opts.Args = {"-hide_banner", "-version"};
  auto run = platform::RunProcess(cancel, opts);
  if (!run.Ok() || run->ExitCode != 0) return "did not run";
  // Without a line break find_first_of gives npos, and substr then keeps the whole output.
  std::string line = run->Stdout.substr(0, run->Stdout.find_first_of("\r\n"));
  if (auto cut = line.find(" Copyright"); cut != std::string::npos) line.resize(cut);
  return line.substr(0, 200);
}

void LogToolFailure(const std::string& what, const Result<platform::ProcessResult>& run) {
  if (!run.Ok()) {
    log::Fail(what + " did not start", run.Err());
    return;
  }
  if (run->ExitCode == 0) return;
  std::string tail = run->StderrTail;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  // The trailing breaks are already gone, so the last one left precedes the final line:
  // "a\r\nb\r\n" ends as "b".
  if (auto cut = tail.find_last_of("\r\n"); cut != std::string::npos) tail.erase(0, cut + 1);
  log::Warn(what + " ended with status " + std::to_string(run->ExitCode) + (tail.empty() ? "" : ": " + tail.substr(0, 500)));
}

}  // namespace torvan
