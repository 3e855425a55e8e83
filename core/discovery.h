// Finding footage and adding it to the queue: the video files on a card, in a
// folder or among chosen files; the name of the card they come from; and the
// queue operations that take them in, retry them and clear finished ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/queue.h"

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

// The name under which footage at `path` is shown and identified: the card's
// volume label (or "Card E") for anything inside the camera folders of a
// card, otherwise the name of the folder that holds it.
std::string CardLabel(const std::string& path);

// What naming a card asks of the system. Filled from the platform layer by
// CardLabel; tests fill it with stand-ins to run the rules on path texts of
// either system.
struct CardSystem {
  // The volume label of a volume root ("E:\", "\\server\share\" or a mount
  // folder); empty when it can't be read.
  std::function<std::string(const std::string& root)> VolumeLabel;
  // True when the path names an existing file (anything but a folder).
  std::function<bool(const std::string& path)> IsFile;
  // Mount folders, absolute (POSIX paths only; "/" is always a root).
  std::vector<std::string> Mounts;
};

// The card-naming rules on drive-letter and share paths (E:\DCIM\100MEDIA,
// \\server\share\clips). "/" counts as "\".
std::string CardLabelWindows(const std::string& path, const CardSystem& sys);
// The same rules on POSIX paths, where the root of a mount plays the part of
// a drive root. `path` must be absolute.
std::string CardLabelPosix(const std::string& path, const CardSystem& sys);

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
