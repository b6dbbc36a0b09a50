// The real program on a virtual X screen, with and without a system tray (trayer, an XEmbed tray
// from Debian's packages, started by the test): with the tray, its icon is embedded there, grey
// while no device is chosen, and the main window keeps its caption; without one, the main
// window's title carries the state after the caption (what looks for the window by "ver 1.3"
// still finds it); a tray that comes after the start gets the icon.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/TempDir.h"
#include "tests/ui/XScreen.h"

namespace zornik::xtest {
namespace {

namespace fs = std::filesystem;

constexpr char kCaption[] = "ЗОРНИК        ver 1.3";

struct Desk {
  test::TempDir home;
  test::TempDir work;
  VirtualScreen screen;
  std::unique_ptr<ChildProcess> tray;
  std::unique_ptr<ChildProcess> monitor;

  void StartTray() {
    tray = std::make_unique<ChildProcess>(
        std::vector<std::string>{ZORNIK_TRAYER_PROGRAM, "--edge", "top", "--align", "right",
                                 "--widthtype", "pixel", "--width", "100", "--heighttype", "pixel",
                                 "--height", "24"},
        Environment({"DISPLAY=" + screen.Display()}),
        test::OutputTo((work.path() / "trayer.txt").string()));
  }
  void StartMonitor() {
    std::ofstream(work.path() / "config.ini", std::ios::binary) << "0\r\n1\r\n";
    const std::string xdg = home.path().string();
    monitor = std::make_unique<ChildProcess>(
        std::vector<std::string>{ZORNIK_PROGRAM, "--data", (work.path() / "data").string()},
        Environment(
            {"DISPLAY=" + screen.Display(), "XDG_CONFIG_HOME=" + xdg, "XDG_DATA_HOME=" + xdg},
            {"QT_QPA_PLATFORM"}),
        test::OutputTo((work.path() / "monitor.txt").string(), work.path().string()));
  }
};

TEST(TrayWindow, WithoutATrayTheTitleCarriesTheState) {
  Desk run;
  ASSERT_FALSE(run.screen.Display().empty()) << "Xvfb did not start";
  run.StartMonitor();
  XClient x(run.screen.Display());
  const xcb_window_t window =
      x.FindWindow(std::string(kCaption) + " — не наблюдается", milliseconds(20000));
  EXPECT_NE(window, 0U) << test::FileText(run.work.path() / "monitor.txt");
  EXPECT_EQ(x.FindWindow("ver 1.3", milliseconds(100)), window);
}

TEST(TrayWindow, WithATrayTheIconIsEmbeddedAndTheCaptionStays) {
  Desk run;
  ASSERT_FALSE(run.screen.Display().empty()) << "Xvfb did not start";
  run.StartTray();
  XClient x(run.screen.Display());
  ASSERT_NE(x.FindWindow("panel", milliseconds(20000)), 0U)
      << test::FileText(run.work.path() / "trayer.txt");
  run.StartMonitor();
  const xcb_window_t window = x.FindWindow("ver 1.3", milliseconds(20000));
  ASSERT_NE(window, 0U) << test::FileText(run.work.path() / "monitor.txt");
  const xcb_window_t icon = x.FindEmbedded("zornik", milliseconds(20000));
  ASSERT_NE(icon, 0U) << "no icon in the tray";
  const Rect place = x.Place(icon);
  EXPECT_LE(place.width, 48);
  // Grey while no device is chosen: its centre, once painted.
  const Rect centre{place.x + place.width / 2, place.y + place.height / 2, 1, 1};
  const auto deadline = SteadyClock::now() + milliseconds(5000);
  std::uint32_t pixel = 0;
  do {
    const std::vector<std::uint32_t> pixels = x.Pixels(centre);
    pixel = pixels.empty() ? 0 : pixels[0];
    if (pixel != 0x808080) {
      ::poll(nullptr, 0, 20);  // no event tells that another client painted
    }
  } while (pixel != 0x808080 && SteadyClock::now() < deadline);
  EXPECT_EQ(pixel, 0x808080U);
  // The caption as it always was, with the state in the tray.
  EXPECT_EQ(x.FindWindow(std::string(kCaption) + " —", milliseconds(200)), 0U);
}

TEST(TrayWindow, ATrayThatComesAfterTheStartGetsTheIcon) {
  Desk run;
  ASSERT_FALSE(run.screen.Display().empty()) << "Xvfb did not start";
  run.StartMonitor();
  XClient x(run.screen.Display());
  ASSERT_NE(x.FindWindow(std::string(kCaption) + " — не наблюдается", milliseconds(20000)), 0U)
      << test::FileText(run.work.path() / "monitor.txt");
  run.StartTray();  // the panel comes later, as after a login that starts the monitor first
  ASSERT_NE(x.FindWindow("panel", milliseconds(20000)), 0U)
      << test::FileText(run.work.path() / "trayer.txt");
  EXPECT_NE(x.FindEmbedded("zornik", milliseconds(20000)), 0U) << "no icon in the tray";
  // The tray tells the state now: the title is the caption again.
  EXPECT_NE(x.FindWindow(kCaption, milliseconds(5000)), 0U);
  EXPECT_EQ(x.FindWindow(std::string(kCaption) + " —", milliseconds(200)), 0U);
}

}  // namespace
}  // namespace zornik::xtest
