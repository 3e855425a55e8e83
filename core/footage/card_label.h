// The name of the card or folder that footage comes from: the volume label
// of a camera card, or the name of the folder that holds the clips. The rules
// run on plain path text, so the Windows rules can be checked anywhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace torvan {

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

}  // namespace torvan
