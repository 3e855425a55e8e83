// Finding footage and adding it to the queue: the video files on a card, in a
// folder or among chosen files; the name of the card they come from; and the
// queue operations that take them in, retry them and clear finished ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/store/queue.h"

namespace torvan {

// One discovered file (in memory only). Texts are UTF-8.
struct Found {
  std::string Path;     // full path of the file
  std::string Root;     // the folder searched; for a chosen file, its folder
  std::string RelPath;  // path relative to Root; for a chosen file, its name
  friend bool operator==(const Found&, const Found&) = default;
};

// Files smaller than this are passed over in a folder walk (sidecars,
// thumbnails, camera index files).
inline constexpr int64_t kMinClipBytes = 64 * 1024;

// True when the part of the name from its last "." on, in lower case, is one
// of the video extensions.
bool IsVideoName(std::string_view name);
// The folders that cameras create on their cards ("DCIM", "PRIVATE", …, and
// every name ending in "_PANA" or "MEDIA"); a card is never named after them.
bool IsCardFolderName(std::string_view name);
// Folders a walk never enters: names starting with "." and the system
// folders of removable media.
bool IsSkippedFolderName(std::string_view name);

// The video files at `path`: every clip below a folder (sorted by RelPath,
// byte by byte), or the chosen file itself. Fails only when the path itself
// can't be examined; anything unreadable below it is passed over.
Result<std::vector<Found>> Discover(const std::string& path);

struct AddResult {
  int Count = 0;              // items appended
  std::vector<Error> Errors;  // one per file that could not be identified
};

// Appends the found files as "queued" items of the production, skipping
// those already queued for it (unless failed), then saves the queue.
AddResult Add(Queue& queue, const std::vector<Found>& found, const std::string& cardLabel,
              int64_t productionID, const std::string& production);

// Drops items that are "done" or "duplicate" and timeline imports that are
// "done", then saves.
void RemoveFinished(Queue& queue);

// Puts every failed item with this ID back to the stage it failed at (or
// "queued"), with no error and no attempts, then saves.
void Retry(Queue& queue, const std::string& id);

}  // namespace torvan
