// The diagnostics log on spdlog. Only this file sees the library: the rest of
// the program calls the functions of log.h.
#include "core/base/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <memory>
#include <mutex>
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

struct State {
  std::mutex mu;
  Settings settings;
  bool wanted = false;  // between Start and Stop
  std::shared_ptr<spdlog::logger> logger;
  bool failed = false;  // the last write went wrong
  std::chrono::steady_clock::time_point retryAt{};
  std::vector<std::string> hidden;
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

void Scrub(const std::vector<std::string>& hidden, std::string& line) {
  for (const std::string& secret : hidden) {
    for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 8)) {
      line.replace(at, secret.size(), "[hidden]");
    }
  }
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
  State& s = S();
  std::lock_guard lock(s.mu);
  for (const std::string& h : s.hidden) {
    if (h == secret) return;
  }
  s.hidden.emplace_back(secret);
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
