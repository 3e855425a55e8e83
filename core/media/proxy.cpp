#include "core/media/proxy.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/base/cancel.h"
#include "core/base/paths.h"
#include "core/media/tool_version.h"
#include "core/platform/platform.h"
#include "core/base/text.h"

namespace torvan {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOutTimePrefix = "out_time_us=";
constexpr size_t kErrorTail = 400;

}  // namespace

int proxyHeight(int clipHeight, int wanted) {
  if (clipHeight > 0 && clipHeight < wanted) return clipHeight - clipHeight % 2;
  return wanted;
}

std::vector<std::string> proxyArgs(const std::string& source, const MediaInfo& info, const std::string& output,
                                   int height, int quality) {
  std::string filter = "scale=-2:" + std::to_string(proxyHeight(info.Height, height)) + ":flags=bicubic,format=yuv420p";
  std::vector<std::string> args = {
      "-hide_banner", "-nostdin", "-y",
      "-i", source,
      // The first video that is not a cover picture: the stream the probe read.
      "-map", "0:V:0",
      "-map", "0:a:0?",
      "-vf", filter,
      "-c:v", "libx264", "-preset", "veryfast", "-crf", std::to_string(quality),
      "-profile:v", "high", "-g", "48",
      "-c:a", "aac", "-b:a", "160k", "-ac", "2", "-ar", "48000",
      "-movflags", "+faststart",
      "-map_metadata", "0",
      "-progress", "pipe:1", "-nostats",
  };
  if (!info.Timecode.empty()) {
    args.push_back("-timecode");
    args.push_back(info.Timecode);
  }
  args.push_back(output);
  return args;
}

std::optional<double> progressFraction(std::string_view line, double duration) {
  if (!(duration > 0) || !line.starts_with(kOutTimePrefix)) return std::nullopt;
  // FFmpeg pads some values and writes "N/A" before the first output time.
  std::string_view text = TrimSpace(line.substr(kOutTimePrefix.size()));
  double us = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), us);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(us)) return std::nullopt;
  // The last report runs past the probed duration, and encoder delay can put
  // the first ones slightly before zero; progress stays within 0 and 1.
  return std::clamp(us / 1e6 / duration, 0.0, 1.0);
}

Error encodeFailure(std::string_view stderrText) {
  std::string_view text = TrimSpace(stderrText);
  if (text.size() > kErrorTail) text = text.substr(text.size() - kErrorTail);
  return NewError("proxy encode failed: " + std::string(text));
}

Error MakeProxy(std::stop_token cancel, const Tools& tools, const std::string& source, const MediaInfo& info,
                const std::string& target, int height, int quality, const std::function<void(double)>& progress) {
  const std::string partName = target + ".part.mp4";
  const fs::path part = U8Path(partName);
  std::error_code ignored;
  // A leftover from a crashed run is removed before FFmpeg opens the name, so
  // a link left there can't redirect the output.
  fs::remove(part, ignored);

  platform::ProcessOptions opts;
  opts.Program = ProgramPath(tools.FFmpeg);
  opts.Args = proxyArgs(source, info, partName, height, quality);
  const double duration = info.Duration;
  opts.OnStdoutLine = [&](std::string_view line) {
    if (!progress) return;
    if (auto fraction = progressFraction(line, duration)) progress(*fraction);
  };

  auto run = platform::RunProcess(cancel, opts);
  if (!cancel.stop_requested()) LogToolFailure("FFmpeg making the proxy of " + PathText(U8Path(source).filename()), run);
  if (run.Ok() && run->ExitCode == 0 && !cancel.stop_requested()) {
    return platform::ReplaceFile(part, U8Path(target));
  }

  fs::remove(part, ignored);
  if (cancel.stop_requested()) return ErrCancelled();
  if (!run.Ok()) return run.Err();
  return encodeFailure(run->StderrTail);
}

}  // namespace torvan
