#include "core/service/session.h"

// The session file: one Tokens record as JSON, protected for the current
// user, in <data folder>/session.bin.
#include <fstream>
#include <limits>
#include <sstream>

#include "core/service/guest.h"
#include "core/base/json_strict.h"
#include "core/platform/crypto.h"
#include "core/platform/platform.h"
#include "core/store/timestamp.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TimePoint = Tokens::TimePoint;

constexpr const char* kSessionName = "session.bin";

// Wipes text that held a token before its memory goes back.
struct Wiped {
  std::string Text;
  ~Wiped() { platform::SecureZero(Text.data(), Text.size()); }
};

// A time as RFC 3339; the unset time (the clock's epoch, a Tokens default)
// as the zero time of year 1.
std::string FormatTime(TimePoint t) {
  if (t == TimePoint{}) return Timestamp().Format();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Seconds rounded down and the nanoseconds left over, worked out apart so
  // that the clock's earliest time does not overflow.
  int64_t seconds = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    seconds -= 1;
    nanos += 1'000'000'000;
  }
  Timestamp ts;
  ts.UnixSeconds = seconds;
  ts.Nanos = static_cast<int32_t>(nanos);
  ts.OffsetSeconds = 0;
  return ts.Format();
}

TimePoint ParseTime(const json& doc, const char* key) {
  std::string text;
  jsonstrict::Text(doc, key, text);
  if (text.empty()) return {};
  auto ts = Timestamp::Parse(text);
  if (!ts) throw jsonstrict::Mismatch(std::string("\"") + key + "\" is not a time");
  if (ts->IsZero()) return {};
  // The clock counts nanoseconds in 64 bits (about 292 years either side of
  // 1970); a time beyond that is held at the edge.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (ts->UnixSeconds > kLimit) return TimePoint::max();
  if (ts->UnixSeconds < -kLimit) return TimePoint::min();
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(ts->UnixSeconds) +
                                                                   std::chrono::nanoseconds(ts->Nanos)));
}

std::string Encode(const Tokens& t) {
  const json doc = {{"access_token", t.Access},
                    {"refresh_token", t.Refresh},
                    {"access_expires", FormatTime(t.AccessExpires)},
                    {"refresh_expires", FormatTime(t.RefreshExpires)},
                    {"user_name", t.UserName},
                    {"user_email", t.UserEmail}};
  return doc.dump();
}

void Remove(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

void SaveSession(const fs::path& dir, const TokensPtr& tokens) {
  const fs::path path = dir / kSessionName;
  if (!tokens) {
    Remove(path);
    return;
  }
  Result<std::string> blob = std::string();
  {
    Wiped plain{Encode(*tokens)};
    blob = platform::Protect(plain.Text);
  }
  if (!blob || blob->empty()) {
    Remove(path);
    return;
  }
  // Written whole under a name of its own, then moved over the old file, so
  // two saves at once never mix and the last one wins.
  unsigned char tag[6];
  if (!platform::RandomBytes(tag, sizeof tag)) return;
  std::string name = std::string(kSessionName) + ".";
  for (unsigned char c : tag) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
  const fs::path tmp = dir / (name + ".tmp");
  if (platform::WriteFileSynced(tmp, *blob) || platform::ReplaceFile(tmp, path)) Remove(tmp);
}

TokensPtr LoadSession(const fs::path& dir) {
  std::ifstream in(dir / kSessionName, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (!in.good() && !in.eof()) return nullptr;
  auto plain = platform::Unprotect(buf.str());
  if (!plain) return nullptr;
  Wiped text{std::move(*plain)};

  Tokens t;
  Error err = jsonstrict::Decoded([&] {
    json doc = jsonstrict::ParseObject(text.Text);
    jsonstrict::Text(doc, "access_token", t.Access);
    jsonstrict::Text(doc, "refresh_token", t.Refresh);
    t.AccessExpires = ParseTime(doc, "access_expires");
    t.RefreshExpires = ParseTime(doc, "refresh_expires");
    jsonstrict::Text(doc, "user_name", t.UserName);
    jsonstrict::Text(doc, "user_email", t.UserEmail);
  });
  if (err || (t.Access.empty() && t.Refresh.empty())) return nullptr;
  return std::make_shared<const Tokens>(std::move(t));
}

}  // namespace torvan
