#include "core/pipeline/time_left.h"

#include "core/pipeline/processor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace torvan {
namespace {

// Readings must span this long before a rate is given.
constexpr double kMinSpan = 10;
// How far the shown time moves toward a new estimate each time.
constexpr double kFollow = 0.3;
// How long estimates must stay above the shown time before it rises.
constexpr double kRiseAfter = 30;

}  // namespace

void RateMeter::Add(double at, double total) {
  if (!readings_.empty() && total < readings_.back().Total) readings_.clear();
  readings_.push_back({at, total});
  while (readings_.size() > 2 && readings_.back().At - readings_[1].At >= window_) readings_.pop_front();
}

std::optional<double> RateMeter::PerSecond() const {
  if (readings_.size() < 2) return std::nullopt;
  const Reading& first = readings_.front();
  const Reading& last = readings_.back();
  const double span = last.At - first.At;
  if (span < kMinSpan || last.Total <= first.Total) return std::nullopt;
  return (last.Total - first.Total) / span;
}

std::optional<double> SecondsLeft(const WorkLeft& left, std::optional<double> uploadBytesPerSecond,
                                  std::optional<double> encodedSecondsPerSecond, bool sideBySide) {
  double uploading = 0, encoding = 0;
  if (left.UploadBytes > 0) {
    if (!uploadBytesPerSecond || *uploadBytesPerSecond <= 0) return std::nullopt;
    uploading = left.UploadBytes / *uploadBytesPerSecond;
  }
  if (left.MediaSecondsToEncode > 0) {
    if (!encodedSecondsPerSecond || *encodedSecondsPerSecond <= 0) return std::nullopt;
    encoding = left.MediaSecondsToEncode / *encodedSecondsPerSecond;
  }
  return sideBySide ? std::max(uploading, encoding) : uploading + encoding;
}

std::optional<double> Countdown::Update(double at, std::optional<double> estimate) {
  if (!estimate) {
    // Nothing new to go on: keep counting down what was shown.
    if (!shown_) return std::nullopt;
    *shown_ = std::max(0.0, *shown_ - (at - shownAt_));
    shownAt_ = at;
    return shown_;
  }
  if (!shown_) {
    shown_ = *estimate;
    shownAt_ = at;
    return shown_;
  }
  double current = std::max(0.0, *shown_ - (at - shownAt_));
  if (*estimate <= current) {
    higherSince_.reset();
    current += kFollow * (*estimate - current);
  } else {
    if (!higherSince_) higherSince_ = at;
    if (at - *higherSince_ >= kRiseAfter) current += kFollow * (*estimate - current);
  }
  shown_ = current;
  shownAt_ = at;
  return shown_;
}

namespace {

bool Counts(const Item& it) { return it.Stage != stage::kFailed && it.Stage != stage::kDuplicate; }
bool Encoded(const Item& it) { return it.Stage != stage::kQueued && it.Stage != stage::kProbed; }
bool Uploaded(const Item& it) { return it.Stage == stage::kUploaded || it.Stage == stage::kDone; }

// Bytes of the item's proxy sent so far (the upload's progress, which counts
// the bytes on their way), and seconds of its footage encoded, as far as the
// item shows.
double SentOf(const Item& it) {
  if (Uploaded(it)) return static_cast<double>(it.ProxySize);
  if (it.Stage == stage::kReserved) return static_cast<double>(it.ProxySize) * std::clamp(it.Progress, 0.0, 1.0);
  return 0;
}
double EncodedOf(const Item& it) {
  const double duration = it.Info ? it.Info->Duration : 0;
  if (Encoded(it)) return duration;
  if (it.Stage == stage::kProbed) return duration * std::clamp(it.Progress, 0.0, 1.0);
  return 0;
}

}  // namespace

std::optional<WorkLeft> LeftOf(const std::vector<Item>& items) {
  // Proportions from the clips that show them: footage seconds per source
  // byte, and proxy bytes per footage second.
  double probedSeconds = 0, probedBytes = 0, proxiedSeconds = 0, proxyBytes = 0;
  for (const Item& it : items) {
    if (!Counts(it) || !it.Info || it.Info->Duration <= 0) continue;
    probedSeconds += it.Info->Duration;
    probedBytes += static_cast<double>(it.Size);
    if (Encoded(it) && it.ProxySize > 0) {
      proxiedSeconds += it.Info->Duration;
      proxyBytes += static_cast<double>(it.ProxySize);
    }
  }
  WorkLeft left;
  bool guessed = false;
  for (const Item& it : items) {
    if (!Counts(it) || Uploaded(it)) continue;
    if (Encoded(it)) {
      left.UploadBytes += static_cast<double>(it.ProxySize) - SentOf(it);
      continue;
    }
    double duration = it.Info ? it.Info->Duration : 0;
    if (!it.Info) {
      if (probedBytes <= 0) return std::nullopt;
      duration = static_cast<double>(it.Size) * probedSeconds / probedBytes;
    }
    left.MediaSecondsToEncode += duration - EncodedOf(it);
    if (proxiedSeconds <= 0) {
      guessed = true;
      continue;
    }
    left.UploadBytes += duration * proxyBytes / proxiedSeconds;
  }
  if (guessed) return std::nullopt;
  return left;
}

void ProgressTotals::Observe(const std::vector<Item>& items) {
  for (const Item& it : items) {
    if (it.ID.empty()) continue;
    Seen& seen = seen_[it.ID];
    const double sent = SentOf(it);
    const double encoded = EncodedOf(it);
    // Only growth counts: a clip that starts over is not work undone, and
    // what a resumed upload held before is not sent now.
    const bool resuming = it.Stage == stage::kReserved && it.Status == status::kResuming;
    if (sent > seen.Sent && !resuming) sent_ += sent - seen.Sent;
    if (encoded > seen.Encoded) encoded_ += encoded - seen.Encoded;
    seen.Sent = sent;
    seen.Encoded = encoded;
  }
}

std::string UploadForecast::Update(double at, const std::vector<Item>& items) {
  totals_.Observe(items);
  sent_.Add(at, totals_.BytesSent());
  encoded_.Add(at, totals_.Encoded());
  int total = 0, inTorvan = 0;
  for (const Item& it : items) {
    if (!Counts(it)) continue;
    ++total;
    if (it.Stage == stage::kDone) ++inTorvan;
  }
  std::optional<double> estimate;
  if (auto left = LeftOf(items)) estimate = SecondsLeft(*left, sent_.PerSecond(), encoded_.PerSecond(), SideBySide);
  return SpeedLine(inTorvan, total, sent_.PerSecond(), countdown_.Update(at, estimate), Limit);
}

std::string AboutTime(double seconds) {
  if (seconds < 60) return "less than a minute";
  long minutes = std::lround(seconds / 60);
  if (minutes < 60) return "about " + std::to_string(minutes) + " min";
  // Past an hour, to the nearest ten minutes.
  long tens = std::lround(seconds / 600);
  long hours = tens / 6;
  long rest = (tens % 6) * 10;
  std::string text = "about " + std::to_string(hours) + " h";
  if (rest > 0) text += " " + std::to_string(rest) + " min";
  return text;
}

namespace {

// `value` with `decimals` decimals and a full stop as the decimal mark,
// whatever the system's number format.
std::string Fixed(double value, int decimals) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace

std::string SpeedText(double bytesPerSecond) {
  if (bytesPerSecond < 1e6) return Fixed(std::max(1.0, bytesPerSecond / 1e3), 0) + " KB/s";
  return Fixed(bytesPerSecond / 1e6, 1) + " MB/s";
}

std::string LimitText(double bytesPerSecond) {
  // As it was set: up to three decimals, without the zeros at the end (a cap
  // of 0.05 MB/s must not read as 0.1, nor one of 0.04 as 0).
  const double mb = bytesPerSecond / 1e6;
  std::string text = Fixed(mb, 3);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text == "0" && mb > 0) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mb, std::chars_format::general, 1);
    if (ec == std::errc()) text.assign(buf, end);
  }
  return text + " MB/s";
}

std::string SpeedLine(int inTorvan, int total, std::optional<double> bytesPerSecond,
                      std::optional<double> secondsLeft, double limit) {
  std::string line = std::to_string(inTorvan) + " of " + std::to_string(total) + " clips in Torvan";
  if (bytesPerSecond && *bytesPerSecond > 0) line += " · " + SpeedText(*bytesPerSecond);
  if (limit > 0) line += " · limited to " + LimitText(limit);
  if (secondsLeft) line += " · " + AboutTime(*secondsLeft) + " left";
  return line;
}

}  // namespace torvan
