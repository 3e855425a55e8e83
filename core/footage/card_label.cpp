#include "core/footage/card_label.h"

// Naming the card or folder that footage comes from. The rules are the same
// on both systems: climb out of the folders that cameras create until a
// folder of the user's own or the root of the volume is reached. Only what a
// volume root is differs: a drive or share on Windows, a mount elsewhere.
#include <filesystem>
#include <system_error>

#include "core/footage/discovery.h"
#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/base/text.h"

namespace torvan {
namespace fs = std::filesystem;

namespace {

// A path taken apart: its volume (E:, \\server\share; empty on POSIX),
// whether it starts at a root, and its elements without ".", ".." or empty
// ones.
struct Parts {
  std::string Volume;
  bool Rooted = false;
  std::vector<std::string> Elems;
};

void AddElems(Parts& p, std::string_view rest, char sep) {
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find(sep, i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view e = rest.substr(i, j - i);
    if (e == "..") {
      if (!p.Elems.empty() && p.Elems.back() != "..") {
        p.Elems.pop_back();
      } else if (!p.Rooted) {
        p.Elems.emplace_back(e);  // a relative path may climb above its start
      }
    } else if (!e.empty() && e != ".") {
      p.Elems.emplace_back(e);
    }
    i = j + 1;
  }
}

std::string Join(const Parts& p, char sep) {
  std::string out = p.Volume;
  if (p.Rooted) out += sep;
  for (size_t i = 0; i < p.Elems.size(); ++i) {
    if (i > 0) out += sep;
    out += p.Elems[i];
  }
  return out;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

Parts ParseWindows(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  Parts p;
  size_t pos = 0;
  if (text.size() >= 2 && text[1] == ':' && IsAsciiLetter(text[0])) {
    p.Volume = text.substr(0, 2);
    pos = 2;
  } else if (text.size() > 2 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\') {
    // \\server\share: both parts must be there to make a volume.
    size_t server = text.find('\\', 2);
    if (server != std::string::npos && server + 1 < text.size() && text[server + 1] != '\\') {
      size_t share = text.find('\\', server + 1);
      if (share == std::string::npos) share = text.size();
      p.Volume = text.substr(0, share);
      pos = share;
    }
  }
  p.Rooted = (!p.Volume.empty() && p.Volume[0] == '\\') || (pos < text.size() && text[pos] == '\\');
  AddElems(p, std::string_view(text).substr(pos), '\\');
  return p;
}

std::string Trim(const std::string& s) { return std::string(TrimSpace(s)); }

// The rules over one system's path syntax.
struct Rules {
  const CardSystem& Sys;
  char Sep;
  // Drive roots are asked for with their separator (E:\), mounts without.
  bool RootEndsWithSep;
  // True when the path is the root of its volume.
  std::function<bool(const Parts&)> IsRoot;
  // The name of a volume root when it has no readable label.
  std::function<std::string(const Parts&)> Fallback;

  std::string RootLabel(const Parts& p) const {
    std::string root = Join(p, Sep);
    if (RootEndsWithSep && (root.empty() || root.back() != Sep)) root += Sep;
    std::string label = Sys.VolumeLabel ? Trim(Sys.VolumeLabel(root)) : std::string();
    return label.empty() ? Fallback(p) : label;
  }

  std::string Label(Parts p) const {
    if (IsRoot(p)) return RootLabel(p);
    if (!p.Elems.empty() && Sys.IsFile && Sys.IsFile(Join(p, Sep))) {
      p.Elems.pop_back();
      // A file straight on a volume root takes the root's label.
      if (IsRoot(p)) return RootLabel(p);
    }
    if (p.Elems.empty()) return Join(p, Sep);  // a bare relative "." or "..": nothing to name
    std::string name = p.Elems.back();
    if (!IsCardFolderName(name)) return name;
    if (p.Elems.size() == 1 && !p.Rooted && p.Volume.empty()) return name;  // nothing above
    p.Elems.pop_back();
    return Label(std::move(p));
  }
};

}  // namespace

std::string CardLabelWindows(const std::string& path, const CardSystem& sys) {
  Rules rules{sys, '\\', true,
              [](const Parts& p) { return p.Elems.empty() && (!p.Volume.empty() || p.Rooted); },
              [](const Parts& p) {
                std::string v = p.Volume;
                if (!v.empty() && v.back() == ':') v.pop_back();
                return "Card " + v;
              }};
  return rules.Label(ParseWindows(path));
}

std::string CardLabelPosix(const std::string& path, const CardSystem& sys) {
  std::vector<Parts> mounts;
  for (const auto& m : sys.Mounts) {
    Parts mp;
    mp.Rooted = true;
    AddElems(mp, m, '/');
    mounts.push_back(std::move(mp));
  }
  Parts p;
  p.Rooted = path.starts_with("/");
  AddElems(p, path, '/');
  Rules rules{sys, '/', false,
              [&](const Parts& q) {
                if (!q.Rooted) return false;
                if (q.Elems.empty()) return true;
                for (const auto& m : mounts) {
                  if (m.Elems == q.Elems) return true;
                }
                return false;
              },
              [](const Parts& q) { return "Card " + (q.Elems.empty() ? std::string("/") : q.Elems.back()); }};
  return rules.Label(std::move(p));
}

std::string CardLabel(const std::string& path) {
  CardSystem sys;
  sys.VolumeLabel = [&](const std::string& root) { return platform::VolumeLabel(U8Path(root)); };
  sys.IsFile = [&](const std::string& p) {
    std::error_code ec;
    fs::file_status st = fs::status(U8Path(p), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
  };
  if (fs::path::preferred_separator == '\\') return CardLabelWindows(path, sys);
  for (const auto& m : platform::MountPoints()) sys.Mounts.push_back(PathText(m));
  std::error_code ec;
  fs::path abs = fs::absolute(U8Path(path), ec);
  return CardLabelPosix(ec ? path : PathText(abs), sys);
}

}  // namespace torvan
