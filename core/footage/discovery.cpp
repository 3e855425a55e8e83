#include "core/footage/discovery.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/media/probe.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/platform/unicode.h"
#include "core/store/timestamp.h"

namespace torvan {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 13> kVideoExtensions = {
    ".mov", ".mp4", ".m4v", ".mxf", ".mts", ".m2ts", ".avi", ".mkv", ".mpg", ".mpeg", ".ts", ".3gp", ".webm"};

constexpr std::array<std::string_view, 9> kCardFolders = {
    "PRIVATE", "DCIM", "CLIP", "M4ROOT", "STREAM", "BDMV", "AVCHD", "100_PANA", "XDROOT"};

// Simple (one character to one character) case mapping of UTF-8 text. ASCII
// is mapped in place; anything else goes through the system, because a few other
// characters map onto ASCII letters (the Kelvin sign onto "k", for one).
std::string MapCase(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size());
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char c : text) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out.push_back(c);
    }
    return out;
  }
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::int32_t c = platform::NextUtf8(text, i);
    if (c < 0) {  // not UTF-8: keep the bytes as they are
      out.append(text.substr(start, i - start));
      continue;
    }
    const auto ch = static_cast<char32_t>(c);
    platform::AppendUtf8(out, upper ? platform::SimpleUpper(ch) : platform::SimpleLower(ch));
  }
  return out;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

Error SystemError(const std::error_code& ec) { return NewError(ec.message()); }

// One entry of a folder being walked.
struct Entry {
  std::string Name;  // UTF-8
  fs::directory_entry Dirent;
};

// The entries of a folder in name order; nothing when it can't be read.
// Names without a text form (possible on Windows) are passed over: no record
// could name them.
std::vector<Entry> ReadFolder(const fs::path& dir) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (auto name = PathTextOf(it->path().filename())) out.push_back({std::move(*name), *it});
  }
  // An error part-way through ends the listing; what was read still counts.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return out;
}

// A file met in the walk: taken when it is a video file and not known to be
// smaller than a clip can be.
bool TakeFile(const Entry& e) {
  if (e.Name.starts_with("._")) return false;  // resource-fork twins from other systems
  if (!IsVideoName(e.Name)) return false;
  std::error_code ec;
  auto size = e.Dirent.file_size(ec);  // free where the listing carries sizes
  return ec || size >= static_cast<uintmax_t>(kMinClipBytes);
}

// Walks `root` depth-first, entries of each folder in name order, without
// following links to folders.
std::vector<Found> WalkFolder(const fs::path& root, const std::string& rootText) {
  const char sep = static_cast<char>(fs::path::preferred_separator);
  struct Level {
    std::vector<Entry> Entries;
    size_t Next = 0;
    std::string Rel;  // this folder's path relative to the root
  };
  std::vector<Found> found;
  std::vector<Level> stack;
  stack.push_back({ReadFolder(root), 0, ""});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.Next == level.Entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& e = level.Entries[level.Next++];
    std::string rel = level.Rel.empty() ? e.Name : level.Rel + sep + e.Name;
    std::error_code ec;
    bool link = e.Dirent.is_symlink(ec);
    if (ec) continue;
    bool folder = e.Dirent.is_directory(ec);
    if (ec) continue;  // a vanished entry or a dangling link
    if (folder) {
      if (link || IsSkippedFolderName(e.Name)) continue;
      auto entries = ReadFolder(e.Dirent.path());
      stack.push_back({std::move(entries), 0, std::move(rel)});  // `level` is invalid from here
      continue;
    }
    if (!e.Dirent.is_regular_file(ec) || ec) continue;
    if (TakeFile(e)) found.push_back({PathText(e.Dirent.path()), rootText, std::move(rel)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.RelPath < b.RelPath; });
  return found;
}

}  // namespace

bool IsVideoName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = MapCase(name.substr(dot), /*upper=*/false);
  return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end();
}

bool IsCardFolderName(std::string_view name) {
  std::string upper = MapCase(name, /*upper=*/true);
  if (std::find(kCardFolders.begin(), kCardFolders.end(), upper) != kCardFolders.end()) return true;
  return EndsWith(upper, "_PANA") || EndsWith(upper, "MEDIA");
}

bool IsSkippedFolderName(std::string_view name) {
  if (name.starts_with(".")) return true;
  std::string upper = MapCase(name, /*upper=*/true);
  return upper == "$RECYCLE.BIN" || upper == "SYSTEM VOLUME INFORMATION";
}

Result<std::vector<Found>> Discover(const std::string& pathText) {
  fs::path path = U8Path(pathText);
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec) return Wrap(SystemError(ec), pathText);
  if (fs::is_directory(st)) {
    // A folder that exists but can't be listed is a path that can't be
    // examined; anything unreadable below it is passed over.
    fs::directory_iterator probe(path, ec);
    if (ec) return Wrap(SystemError(ec), pathText);
    return WalkFolder(path, pathText);
  }
  std::vector<Found> out;
  std::string name = PathText(path.filename());
  if (IsVideoName(name)) out.push_back({pathText, PathText(path.parent_path()), name});
  return out;
}

AddResult Add(Queue& queue, const std::vector<Found>& found, const std::string& cardLabel, int64_t productionID,
              const std::string& production) {
  AddResult result;
  for (const Found& f : found) {
    // The queue file keeps text only: a name in another encoding could not
    // name its file again after a restart.
    if (!IsValidUtf8(f.Path)) {
      result.Errors.push_back(NewError(f.RelPath + ": its name has characters this app can’t keep — rename the file and add it again"));
      continue;
    }
    auto id = SourceID(f.Path, cardLabel, f.RelPath);
    if (!id.Ok()) {
      result.Errors.push_back(Wrap(id.Err(), f.RelPath));
      continue;
    }
    // The file may vanish between identifying it and reading its size; it is
    // then reported like a file that can't be identified.
    std::error_code ec;
    auto size = fs::file_size(U8Path(f.Path), ec);
    if (ec) {
      result.Errors.push_back(Wrap(SystemError(ec), f.RelPath));
      continue;
    }
    auto item = std::make_shared<Item>();
    item->ID = *id;
    item->ProductionID = productionID;
    item->Production = production;
    item->Path = f.Path;
    item->RelPath = f.RelPath;
    item->CardLabel = cardLabel;
    item->Size = static_cast<int64_t>(size);
    item->Stage = stage::kQueued;
    item->Status = "Waiting";
    item->AddedAt = Timestamp::Now();
    queue.Update([&] {
      bool queued = std::any_of(queue.Items.begin(), queue.Items.end(), [&](const std::shared_ptr<Item>& it) {
        return it->ID == item->ID && it->ProductionID == productionID && it->Stage != stage::kFailed;
      });
      if (queued) return;
      queue.Items.push_back(item);
      ++result.Count;
    });
  }
  (void)queue.Save();  // the queue in memory is right; the next save writes it all
  return result;
}

void RemoveFinished(Queue& queue) {
  queue.Update([&] {
    std::erase_if(queue.Items, [](const std::shared_ptr<Item>& it) {
      return it->Stage == stage::kDone || it->Stage == stage::kDuplicate;
    });
    std::erase_if(queue.Imports, [](const TimelineImport& imp) { return imp.Status == "done"; });
  });
  (void)queue.Save();
}

void Retry(Queue& queue, const std::string& id) {
  queue.Update([&] {
    // A clip added again after it failed has a newer item that carries it
    // on; the failed one stays as it is. Of several failed ones only the
    // newest comes back.
    auto live = [&](const std::shared_ptr<Item>& failed) {
      return std::any_of(queue.Items.begin(), queue.Items.end(), [&](const std::shared_ptr<Item>& other) {
        return other != failed && other->ID == failed->ID && other->ProductionID == failed->ProductionID &&
               other->Stage != stage::kFailed && other->Stage != stage::kDuplicate;
      });
    };
    for (auto pos = queue.Items.rbegin(); pos != queue.Items.rend(); ++pos) {
      const std::shared_ptr<Item>& it = *pos;
      if (it->ID != id || it->Stage != stage::kFailed || live(it)) continue;
      it->Error.clear();
      it->Attempts = 0;
      it->Status = "Waiting";
      it->Stage = it->ResumeStage.empty() ? stage::kQueued : it->ResumeStage;
    }
  });
  (void)queue.Save();
}

}  // namespace torvan
