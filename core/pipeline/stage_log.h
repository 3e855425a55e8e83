// The clip stages in the diagnostics log: each move from one stage to the
// next, with the time the clip spent in the one it left (as far as this run
// saw it).
#pragma once

#include <string>

#include "core/base/error.h"

namespace torvan {

// Writes that a worker took the clip up in `stage`; when this run has not
// seen the clip enter that stage, its time there counts from here.
void LogClipTaken(const std::string& id, const std::string& stage);

// Writes "clip <id>: <from> → <to>" with the time spent in `from`; nothing
// when the stage did not change.
void LogStageMove(const std::string& id, const std::string& from, const std::string& to);

// Writes a failed attempt at a clip: its stage, the attempt and the error.
void LogClipFailure(const std::string& id, const std::string& stage, int attempt, const Error& err);

}  // namespace torvan
