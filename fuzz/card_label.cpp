// The card-label rules on Windows and POSIX path texts. The input's lines:
// the path, the label every volume root reports, then the system's mount
// folders, or files (lines that start with "file ").
#include <set>

#include "check.h"
#include "core/base/text.h"
#include "core/footage/card_label.h"

namespace {

using torvan::fuzz::Check;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// The parts of `path` between the separators.
std::set<std::string> Parts(std::string_view path, std::string_view seps) {
  std::set<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find_first_of(seps, pos);
    if (end == std::string_view::npos) end = path.size();
    out.emplace(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool windows = data[0] % 2 == 0;
  const auto lines = Lines(torvan::fuzz::Text(data + 1, size - 1));
  const std::string path(lines[0]);
  const std::string label(lines.size() > 1 ? lines[1] : std::string_view());

  std::set<std::string> files;
  torvan::CardSystem sys;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].starts_with("file ")) {
      files.emplace(lines[i].substr(5));
    } else {
      sys.Mounts.emplace_back(lines[i]);
    }
  }
  sys.VolumeLabel = [&](const std::string&) { return label; };
  sys.IsFile = [&](const std::string& p) { return files.count(p) > 0; };

  if (!windows && !path.starts_with("/")) return 0;  // the POSIX rules take absolute paths
  const std::string got = windows ? torvan::CardLabelWindows(path, sys) : torvan::CardLabelPosix(path, sys);
  const std::string trimmed(torvan::TrimSpace(label));
  std::set<std::string> parts = Parts(path, windows ? "\\/" : "/");
  if (windows && path.size() >= 2 && path[1] == ':') parts.merge(Parts(std::string_view(path).substr(2), "\\/"));
  if (!trimmed.empty() && got == trimmed) return 0;  // the volume's own label
  if (got.starts_with("Card ")) {
    // The name of a volume whose label can't be read: only when the label is
    // empty, and made of the path's own volume.
    const std::string volume = got.substr(5);
    bool ok = trimmed.empty();
    if (windows) {
      std::string slashed = path;
      for (char& c : slashed) c = c == '/' ? '\\' : c;
      const bool drive = volume.size() == 1 && path.size() >= 2 && path[1] == ':' && path[0] == volume[0];
      const bool share = volume.starts_with("\\\\") && slashed.starts_with(volume);
      ok = ok && (drive || share || volume.empty());
    } else {
      ok = ok && (volume == "/" || parts.count(volume) == 1);
    }
    if (ok) return 0;
    // A folder of the path may itself be called "Card …".
  }
  Check(got.empty() || parts.count(got) == 1, "a label is the volume's, its stand-in, or one of the path's parts");
  return 0;
}
