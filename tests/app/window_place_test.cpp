// Where the main window opens: inside a screen's available area at any
// scaling, where it was last time when that still fits; and the kept place.
#include <gtest/gtest.h>

#include <fstream>

#include "app/about.h"
#include "app/window_place.h"
#include "support/temp_dir.h"

namespace torvan::app {
namespace {

// Default frame: 8 on the sides and below, 32 above (the title bar).
struct Case {
  const char* what;
  std::optional<Rect> saved;
  std::vector<Rect> screens;  // the first is the primary
  Rect want;
};

TEST(WindowPlace, FitsTheAvailableAreaAndKeepsWhereItWas) {
  const Rect fullHd{0, 0, 1920, 1040};        // 1080 lines less a 40-line taskbar, at 100 %
  const Rect fullHd150{0, 0, 1280, 693};      // the same screen at 150 % (device-independent)
  const Rect left{-1600, 100, 1600, 860};     // a second screen left of the primary
  const Rect small{0, 0, 800, 500};           // smaller than the window's least size
  const Case cases[] = {
      {"first start at 100 %: the wanted size, centred", std::nullopt, {fullHd}, {470, 192, 980, 680}},
      {"first start at 150 %: shortened to clear the taskbar", std::nullopt, {fullHd150}, {150, 32, 980, 653}},
      {"kept place that fits: as it was", Rect{100, 120, 1000, 700}, {fullHd}, {100, 120, 1000, 700}},
      {"kept place off the right and bottom edges: moved in", Rect{1500, 900, 1000, 700}, {fullHd},
       {912, 332, 1000, 700}},
      {"kept place above the top: the title bar comes back", Rect{100, -300, 1000, 700}, {fullHd},
       {100, 32, 1000, 700}},
      {"kept larger than the screen now is (scaling raised): shrunk onto it", Rect{0, 40, 1900, 1000},
       {fullHd150}, {8, 32, 1264, 653}},
      {"kept on the second screen: stays there", Rect{-1500, 200, 1000, 700}, {fullHd, left},
       {-1500, 200, 1000, 700}},
      {"kept on a screen since removed: centred on the primary", Rect{-1500, 200, 1000, 700}, {fullHd},
       {470, 192, 980, 680}},
      {"a screen smaller than the least size: the screen's room", std::nullopt, {small}, {8, 32, 784, 460}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rect r = PlaceWindow(c.saved, c.screens, c.screens.front(), 980, 680, 760, 520);
    EXPECT_EQ(r, c.want) << r.X << "," << r.Y << " " << r.W << "x" << r.H;
    // Frame and all, inside one screen.
    bool inside = false;
    for (const Rect& s : c.screens) {
      inside |= r.X - 8 >= s.X && r.Y - 32 >= s.Y && r.X + r.W + 8 <= s.X + s.W && r.Y + r.H + 8 <= s.Y + s.H;
    }
    EXPECT_TRUE(inside);
  }
}

TEST(WindowPlace, KeptBetweenStarts) {
  test::TempDir dir;
  EXPECT_FALSE(LoadWindowPlace(dir.Path()));
  const WindowPlace place{{-1500, 200, 1000, 700}, true};
  ASSERT_FALSE(SaveWindowPlace(dir.Path(), place));
  EXPECT_EQ(LoadWindowPlace(dir.Path()), place);

  // A damaged or odd file is no place: the window opens as on a first start.
  for (const char* body : {"", "{", "[]", "{\"x\": 1, \"y\": 2, \"width\": 0, \"height\": 5}",
                           "{\"x\": 1, \"y\": 2, \"width\": \"wide\", \"height\": 5}",
                           "{\"x\": 1e12, \"y\": 2, \"width\": 800, \"height\": 600}"}) {
    SCOPED_TRACE(body);
    std::ofstream(dir.Path() / kWindowPlaceFile, std::ios::binary | std::ios::trunc) << body;
    EXPECT_FALSE(LoadWindowPlace(dir.Path()));
  }
}

TEST(About, VersionAndNotices) {
  const std::string version = AppVersion();
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(AboutText(version, "").rfind("Torvan Dedud Cut " + version + "\nMade by Torvan.\n", 0), 0u);
  EXPECT_NE(AboutText(version, "").find("licenses"), std::string::npos);
  // The installed notice names the version itself: shown as it is.
  const std::string notice = "Torvan Dedud Cut " + version + "\nMade by Torvan.\n\nFFmpeg ...\n";
  EXPECT_EQ(AboutText(version, notice), notice);
  EXPECT_EQ(AboutText(version, "Qt 6 ...\n"), "Torvan Dedud Cut " + version + "\nMade by Torvan.\n\nQt 6 ...\n");
  EXPECT_EQ(NoticeFile("/opt/app"), std::filesystem::path("/opt/app") / "licenses" / "NOTICE.txt");
}

}  // namespace
}  // namespace torvan::app
