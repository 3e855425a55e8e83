// FFprobe's JSON output: any text gives media information or an error; what
// is read has a picture and a running time, and is kept by the queue as it is.
#include <cmath>

#include "check.h"
#include "core/media/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using torvan::fuzz::Check;
  const std::string text(torvan::fuzz::Text(data, size));
  auto info = torvan::ProbeOutput(text, "A001.mov");
  if (!info) {
    Check(!info.Err().Message().empty(), "a refusal says why");
    return 0;
  }
  Check(info->HasVideo, "media information has a picture");
  Check(info->Duration > 0, "media information has a running time");
  Check((info->FrameRateNum > 0) == (info->FrameRateDen > 0), "a frame rate has both parts or neither");
  Check(info->Timecode.empty() || (info->Timecode.size() == 11 && info->Timecode.find('.') == std::string::npos),
        "a time code is hh:mm:ss:ff or hh:mm:ss;ff");
  Check(info->VideoFrames >= 0 && info->AudioRate >= 0, "counts are never negative");
  Check(std::isfinite(info->VideoDuration) && info->VideoDuration >= 0, "a picture's length is a time");
  Check(torvan::MediaInfoFromJSON(torvan::ToJSON(*info)) == *info, "the queue keeps media information as read");
  return 0;
}
