// The diagnostics log: one line per event in rotating UTF-8 files, each line
// with the local time and the thread, for the user to send when something
// went wrong. Writing never fails where anyone sees it: when the folder can't
// be written (full, read-only, a file held by another program) the app
// carries on and the line is dropped.
//
//   log::Start({.Folder = dataDir / "logs"});
//   log::Hide(tokens.Access);                      // never written from now on
//   log::Info("sign-in: accepted");
//   log::Fail("upload of clip " + id, err);        // the error with its causes
//
// Until Start, and after Stop, every call does nothing. Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace torvan::log {

enum class Level { Info, Warning, Error };

struct Settings {
  std::filesystem::path Folder;     // created when missing
  std::string Name = "torvan.log";  // the current file; older ones are numbered
  std::size_t FileBytes = 4u << 20;
  std::size_t Files = 4;  // the current one and the older ones kept
};

// Starts writing to `settings.Folder`, ending any earlier log. When the
// folder or the file can't be opened the log stays off; true when it is on.
bool Start(const Settings& settings);
// Writes what is waiting and closes the files.
void Stop();
// The folder being written to; empty when the log is off.
std::filesystem::path Folder();
bool On();

void Write(Level level, std::string_view text);
inline void Info(std::string_view text) { Write(Level::Info, text); }
inline void Warn(std::string_view text) { Write(Level::Warning, text); }
// "what: " and the error's text with every cause in its chain that the text
// does not already show.
void Fail(std::string_view what, const torvan::Error& err);

// A value that must never reach the log (a token, a code, what the user
// wrote): from now on every line has it replaced by "[hidden]", also where an
// outside reply echoes it JSON-escaped, URL-encoded or cut part-way. Values
// shorter than 6 characters are ignored; they would hide ordinary words. The
// most recent few thousand forms are kept. Whatever was hidden or not, every
// line also has the shapes of secrets hidden: order codes, what follows
// "Bearer" and long runs of letters mixed with digits.
void Hide(std::string_view secret);

// The text of an error with its whole cause chain, as Fail writes it.
std::string ChainText(const torvan::Error& err);

// Milliseconds between two points of the steady clock, for durations in lines.
long long MillisSince(std::chrono::steady_clock::time_point since);

}  // namespace torvan::log
