// Proxy encoding: a small H.264/AAC MP4 of a camera file, made with FFmpeg.
// The proxy is what gets analysed and uploaded; the camera file is only read.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/media/probe.h"
#include "core/store/queue.h"

namespace torvan {

// Encodes `source` into a proxy at `target`, `height` lines high (never more
// than the clip's own height) at x264 quality `quality`. The encode writes to
// `target` + ".part.mp4" and renames it into place only when FFmpeg succeeds,
// so a file under the target name is always complete. `progress`, when set,
// gets the fraction done (0 to 1) on the calling thread. When `cancel` fires,
// FFmpeg is killed, the partial file removed and ErrCancelled() returned.
Error MakeProxy(std::stop_token cancel, const Tools& tools, const std::string& source, const MediaInfo& info,
                const std::string& target, int height, int quality, const std::function<void(double)>& progress);

// The pieces of the encode, for tests.

// The proxy's height: `wanted`, or the clip's own height rounded down to an
// even number when it is known and smaller.
int proxyHeight(int clipHeight, int wanted);
// FFmpeg's whole argument list for one encode into `output`.
std::vector<std::string> proxyArgs(const std::string& source, const MediaInfo& info, const std::string& output,
                                   int height, int quality);
// The fraction done that one line of FFmpeg's progress output reports, or
// nothing when the line is not a readable "out_time_us=" line or the
// duration is unknown.
std::optional<double> progressFraction(std::string_view line, double duration);
// The error for a failed encode, from FFmpeg's error output.
Error encodeFailure(std::string_view stderrText);

}  // namespace torvan
