// Where the main window opens: inside a screen's available area (the screen
// less its taskbar) at any display scaling, at the size and place it had when
// it was last closed while that still fits, kept in the data folder.
// Plain rectangles in Qt's device-independent pixels, so the rules are tested
// without a display.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/error.h"

namespace torvan::app {

inline constexpr const char* kWindowPlaceFile = "window.json";

struct Rect {
  int X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Rect&) const = default;
};

struct WindowPlace {
  Rect Inner;              // the window's own area, without its frame
  bool Maximized = false;  // closed maximised (Inner: its size before that)
  bool operator==(const WindowPlace&) const = default;
};

// The room the frame takes around the window's own area (title bar on top).
struct Frame {
  int Left = 8, Top = 32, Right = 8, Bottom = 8;
};

// The window's own area: the `saved` one where it overlaps one of the
// `screens` (their available areas), shrunk to fit that screen with its frame
// and moved onto it; otherwise `wanted` (shrunk to fit) centred on `primary`.
// Never below `least` where the screen has room for it.
Rect PlaceWindow(const std::optional<Rect>& saved, const std::vector<Rect>& screens, const Rect& primary,
                 int wantedW, int wantedH, int leastW, int leastH, Frame frame = {});

// The place kept in `dataDir`; none when there is none or it can't be read.
std::optional<WindowPlace> LoadWindowPlace(const std::filesystem::path& dataDir);
Error SaveWindowPlace(const std::filesystem::path& dataDir, const WindowPlace& place);

}  // namespace torvan::app
