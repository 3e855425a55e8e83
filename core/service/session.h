// The session file: the signed-in guest's credentials, kept between runs in
// "session.bin" in the data folder, protected for the current user.
#pragma once

#include <filesystem>

#include "core/service/client.h"

namespace torvan {

// Writes `tokens` to <dir>/session.bin, protected for the current user and
// owner-only; without tokens (or when protection fails) removes the file.
// Failures are silent: the running session is not affected.
void SaveSession(const std::filesystem::path& dir, const TokensPtr& tokens);

// The tokens kept in <dir>/session.bin, or none when the file is missing,
// unreadable, made by another user or on another computer, changed, not a
// session, or holds neither an access nor a refresh token.
TokensPtr LoadSession(const std::filesystem::path& dir);

}  // namespace torvan
