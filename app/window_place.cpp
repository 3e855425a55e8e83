/*
 * Works out the rectangle the window opens in and keeps it between runs as a small JSON object in
 * the data folder. LoadWindowPlace hands back a place only when its four numbers are usable, and
 * that inner rectangle suits PlaceWindow as the saved one. PlaceWindow picks a screen by overlap,
 * fits the size first and then the position, because the position limits depend on the fitted
 * size. The functions share no state beyond the file.
 */
#include "app/window_place.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/platform/platform.h"

namespace torvan::app {
namespace fs = std::filesystem;
namespace {

// Both sides must be positive before multiplying: rectangles apart in both directions give two
// negative sides, whose product would look like a real area.
long long Overlap(const Rect& a, const Rect& b) {
  const long long w = std::min(a.X + a.W, b.X + b.W) - std::max(a.X, b.X);
  const long long h = std::min(a.Y + a.H, b.Y + b.H) - std::max(a.Y, b.Y);
  return w > 0 && h > 0 ? w * h : 0;
}

// `w` by `h` (the window's own size) fitted to `screen` with the frame:
// shrunk where it is larger, never below the least size the screen holds.
void Fit(int& w, int& h, const Rect& screen, int leastW, int leastH, const Frame& f) {
  // At least 1, so a frame wider than the screen can't produce a zero or negative size.
  const int roomW = std::max(1, screen.W - f.Left - f.Right);
  const int roomH = std::max(1, screen.H - f.Top - f.Bottom);
  // With 984 of room and a least width of 640, 300 grows to 640 and 1500 shrinks to 984; a least
  // width of 1200 gives way to the room.
  w = std::min(std::max(w, std::min(leastW, roomW)), roomW);
  h = std::min(std::max(h, std::min(leastH, roomH)), roomH);
}

}  // namespace

Rect PlaceWindow(const std::optional<Rect>& saved, const std::vector<Rect>& screens, const Rect& primary,
                 int wantedW, int wantedH, int leastW, int leastH, Frame frame) {
  if (saved && saved->W > 0 && saved->H > 0) {
    // The screen it was on: the one it overlaps most, frame included.
    const Rect outer{saved->X - frame.Left, saved->Y - frame.Top, saved->W + frame.Left + frame.Right,
                     saved->H + frame.Top + frame.Bottom};
    const Rect* best = nullptr;
    long long most = 0;
    for (const Rect& s : screens) {
      // Strictly greater, so a tie keeps the earlier screen, and a place touching no screen leaves
      // `best` null and falls through to the centred default.
      if (const long long o = Overlap(outer, s); o > most) {
        most = o;
        best = &s;
      }
    }
    if (best) {
      Rect r = *saved;
      Fit(r.W, r.H, *best, leastW, leastH, frame);
      // Moved onto the screen: the frame's top left corner inside it first,
      // so that the title bar can always be reached.
      r.X = std::max(std::min(r.X, best->X + best->W - frame.Right - r.W), best->X + frame.Left);
      r.Y = std::max(std::min(r.Y, best->Y + best->H - frame.Bottom - r.H), best->Y + frame.Top);
      return r;
    }
  }
  Rect r{0, 0, wantedW, wantedH};
  Fit(r.W, r.H, primary, leastW, leastH, frame);
  const int outerW = r.W + frame.Left + frame.Right, outerH = r.H + frame.Top + frame.Bottom;
  // The frame is centred, not the inner area: on a 1920 wide screen at 0, an inner width of 1000
  // with 8 each side gives 452 + 8 = 460.
  r.X = primary.X + std::max(0, (primary.W - outerW) / 2) + frame.Left;
  r.Y = primary.Y + std::max(0, (primary.H - outerH) / 2) + frame.Top;
  return r;
}

std::optional<WindowPlace> LoadWindowPlace(const fs::path& dataDir) {
  std::ifstream in(dataDir / kWindowPlaceFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed or empty text gives a discarded value, which is no
  // object and so counts as no saved place.
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  WindowPlace place;
  for (auto [key, field] : {std::pair{"x", &place.Inner.X}, {"y", &place.Inner.Y}, {"width", &place.Inner.W},
                            {"height", &place.Inner.H}}) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<long long>();
    // Checked before narrowing, so the cast keeps the value and the sums in PlaceWindow stay well
    // inside int.
    if (value < -100000 || value > 100000) return std::nullopt;
    *field = static_cast<int>(value);
  }
  if (place.Inner.W <= 0 || place.Inner.H <= 0) return std::nullopt;
  // Optional, unlike the numbers: missing or not a boolean reads as false and the place is still
  // used.
  const auto maximized = doc.find("maximized");
  place.Maximized = maximized != doc.end() && maximized->is_boolean() && maximized->get<bool>();
  return place;
}

Error SaveWindowPlace(const fs::path& dataDir, const WindowPlace& place) {
  const fs::path path = dataDir / kWindowPlaceFile;
  const std::string body = nlohmann::json{{"x", place.Inner.X},
                                          {"y", place.Inner.Y},
                                          {"width", place.Inner.W},
                                          {"height", place.Inner.H},
                                          {"maximized", place.Maximized}}
                               .dump() +
                           "\n";
  return platform::WriteFileReplacing(path, body);
}

}  // namespace torvan::app
