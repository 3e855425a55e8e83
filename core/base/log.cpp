// The diagnostics log on spdlog. Only this file sees the library: the rest of
// the program calls the functions of log.h.
#include "core/base/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/base/text.h"

namespace torvan::log {
namespace {

// Paths reach spdlog in the system's own form, so that a data folder with
// any name opens on Windows too (built there with SPDLOG_WCHAR_FILENAMES).
static_assert(std::is_same_v<spdlog::filename_t, std::filesystem::path::string_type>,
              "spdlog must take file names in the system's native form");

// After a failed write the files are opened afresh, at most this often.
constexpr auto kReopenPause = std::chrono::seconds(10);
// The most forms of hidden values kept at once; the oldest go first (tokens
// are refreshed, and every upload token, brief and name sent is added).
constexpr std::size_t kMaxHidden = 4096;
// Text this long that starts a hidden value hides the rest of it: what an
// outside reply cut part-way through the value still holds of it.
constexpr std::size_t kCutPrefix = 10;

struct State {
  std::mutex mu;
  Settings settings;
  bool wanted = false;  // between Start and Stop
  std::shared_ptr<spdlog::logger> logger;
  bool failed = false;  // the last write went wrong
  std::chrono::steady_clock::time_point retryAt{};
  std::deque<std::string> hidden;  // each value in every form it may come back in
};

State& S() {
  static State* s = new State;  // never destroyed: threads may log during exit
  return *s;
}

// Opens the files; nothing when they can't be. Called with the lock held.
std::shared_ptr<spdlog::logger> Open(State& s) {
  std::error_code ec;
  std::filesystem::create_directories(s.settings.Folder, ec);
  if (ec) return nullptr;
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(
        (s.settings.Folder / s.settings.Name).native(), std::max<std::size_t>(s.settings.FileBytes, 4096),
        std::max<std::size_t>(s.settings.Files, 1) - 1);
    auto logger = std::make_shared<spdlog::logger>("torvan", std::move(sink));
    // Local time with its offset, the thread, the level, the text.
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %z [%t] %l %v", spdlog::pattern_time_type::local);
    logger->set_level(spdlog::level::info);
    // Every line reaches the file at once: the log is read after a failure,
    // often after the program ended without warning.
    logger->flush_on(spdlog::level::info);
    // spdlog's own handler prints to the standard error; a failed write here
    // only marks the files for reopening.
    logger->set_error_handler([&s](const std::string&) { s.failed = true; });
    return logger;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// One line of valid UTF-8: line breaks and other control characters become
// spaces, bytes that are no UTF-8 become U+FFFD.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (n == 1 && (c < 0x20 || c == 0x7f)) {
      out += ' ';
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '~' || c == '+' || c == '=';
}

bool IsCodeChar(char c) {
  const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return (u >= 'A' && u <= 'Z' && u != 'I' && u != 'O') || (u >= '2' && u <= '9');
}

// Replaces line[at, at + n) and returns where to look on.
std::size_t Replace(std::string& line, std::size_t at, std::size_t n) {
  line.replace(at, n, "[hidden]");
  return at + 8;
}

// Values given to Hide, as sent and as an outside reply may echo them:
// JSON-escaped, URL-encoded, or cut part-way.
void ScrubHidden(const std::deque<std::string>& hidden, std::string& line) {
  for (const std::string& secret : hidden) {
    for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at)) {
      at = Replace(line, at, secret.size());
    }
  }
  // Then what is left of a value cut part-way: each stretch that starts like
  // a value, as far as the form it follows furthest goes; all are found
  // before any is replaced.
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (const std::string& secret : hidden) {
    if (secret.size() <= kCutPrefix) continue;
    const std::string_view head(secret.data(), kCutPrefix);
    for (std::size_t at = line.find(head); at != std::string::npos; at = line.find(head, at + 1)) {
      std::size_t n = kCutPrefix;
      while (at + n < line.size() && n < secret.size() && line[at + n] == secret[n]) ++n;
      cuts.emplace_back(at, at + n);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& c : cuts) {
    if (!merged.empty() && c.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, c.second);
    } else {
      merged.push_back(c);
    }
  }
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) Replace(line, it->first, it->second - it->first);
}

// Shapes that only secrets have, whoever wrote them: an order code (four
// groups of five of its letters and digits, with or without dashes), what
// follows "Bearer", and long opaque runs of letters and digits (a token),
// other than a clip's 40-digit source identity.
void ScrubShapes(std::string& line) {
  for (std::size_t at = line.find("Bearer "); at != std::string::npos; at = line.find("Bearer ", at)) {
    std::size_t end = at + 7;
    while (end < line.size() && (IsTokenChar(line[end]) || line[end] == '.' || line[end] == '/')) ++end;
    if (end == at + 7) {
      at = end;
      continue;
    }
    line.replace(at + 7, end - at - 7, "[hidden]");
    at += 15;
  }
  std::size_t i = 0;
  while (i < line.size()) {
    if (!IsTokenChar(line[i]) || (i > 0 && IsTokenChar(line[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && IsTokenChar(line[end])) ++end;
    const std::string_view run(line.data() + i, end - i);
    // A code: 20 of its characters, or four groups of five joined by dashes.
    std::string plain(run);
    std::erase(plain, '-');
    const bool grouped = run.size() == 23 && run[5] == '-' && run[11] == '-' && run[17] == '-';
    const bool code = plain.size() == 20 && (grouped || run.size() == 20) &&
                      std::all_of(plain.begin(), plain.end(), IsCodeChar) &&
                      std::any_of(plain.begin(), plain.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const bool letters = std::any_of(run.begin(), run.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    const bool digits = std::any_of(run.begin(), run.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const bool sourceID = run.size() == 40 && std::all_of(run.begin(), run.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (code || (run.size() >= 32 && letters && digits && !sourceID)) {
      i = Replace(line, i, run.size());
    } else {
      i = end;
    }
  }
}

void Scrub(const std::deque<std::string>& hidden, std::string& line) {
  ScrubHidden(hidden, line);
  ScrubShapes(line);
}

// `s` as it stands inside a JSON string (with "/" escaped or not).
std::string JsonEscaped(std::string_view s, bool slash) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || (slash && c == '/')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// `s` percent-encoded (all but letters, digits and "-._~"), with upper- or
// lower-case digits, and a space as "%20" or "+".
std::string URLEncoded(std::string_view s, bool upper, bool plus) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

spdlog::level::level_enum LevelOf(Level level) {
  switch (level) {
    case Level::Warning:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Info:
      break;
  }
  return spdlog::level::info;
}

}  // namespace

bool Start(const Settings& settings) {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.logger.reset();
  s.settings = settings;
  s.wanted = true;
  s.failed = false;
  s.logger = Open(s);
  if (!s.logger) s.retryAt = std::chrono::steady_clock::now() + kReopenPause;
  return s.logger != nullptr;
}

void Stop() {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.wanted = false;
  s.logger.reset();  // flushes and closes
}

std::filesystem::path Folder() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return s.wanted ? s.settings.Folder : std::filesystem::path();
}

bool On() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return s.logger != nullptr;
}

void Write(Level level, std::string_view text) {
  State& s = S();
  std::lock_guard lock(s.mu);
  if (!s.wanted) return;
  if (!s.logger) {
    const auto now = std::chrono::steady_clock::now();
    if (now < s.retryAt) return;
    s.logger = Open(s);
    if (!s.logger) {
      s.retryAt = now + kReopenPause;
      return;
    }
  }
  std::string line = OneLine(text);
  Scrub(s.hidden, line);
  s.logger->log(LevelOf(level), spdlog::string_view_t(line.data(), line.size()));
  if (s.failed) {
    // The files may be half closed after a failed rotation: they are opened
    // afresh later rather than written to in that state.
    s.failed = false;
    s.logger.reset();
    s.retryAt = std::chrono::steady_clock::now() + kReopenPause;
  }
}

void Fail(std::string_view what, const torvan::Error& err) {
  std::string line(what);
  line += ": ";
  line += ChainText(err);
  Write(Level::Error, line);
}

void Hide(std::string_view secret) {
  if (secret.size() < 6) return;
  // Longer forms first, so that a shorter one does not cut a longer apart.
  // A value of several lines is written as one, like every line.
  std::vector<std::string> forms = {std::string(secret)};
  for (std::string form : {OneLine(secret), JsonEscaped(secret, false), JsonEscaped(secret, true), URLEncoded(secret, true, false),
                           URLEncoded(secret, false, false), URLEncoded(secret, true, true),
                           URLEncoded(secret, false, true)}) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  State& s = S();
  std::lock_guard lock(s.mu);
  for (const std::string& form : forms) {
    if (std::find(s.hidden.begin(), s.hidden.end(), form) != s.hidden.end()) continue;
    s.hidden.push_back(form);
    if (s.hidden.size() > kMaxHidden) s.hidden.pop_front();
  }
}

std::string ChainText(const torvan::Error& err) {
  std::string text = err.Message();
  for (torvan::Error e = err.Cause(); e; e = e.Cause()) {
    const std::string cause = e.Message();
    if (!cause.empty() && text.find(cause) == std::string::npos) text += " \xE2\x86\x90 " + cause;
  }
  return text;
}

long long MillisSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace torvan::log
