// The real program on a virtual X screen during a bus scan, against the UPS simulator with
// devices at addresses 5 and 200. While the 247 requests go out, the window answers the pings a
// window manager sends, paints an area of it that is uncovered, and lists device 5 long before
// the scan ends; a click on "Обновить список" made in the middle of the scan and a SIGTERM made
// in the middle of the next one act only after the scan they fell into. On the line: exactly the
// 247 status queries to addresses 1 to 247 of each scan, 30 ms or a little more apart, the
// second scan after the first one's last pause and the rescan's 100 ms, nothing else, and
// nothing after the second scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/SimHarness.h"
#include "tests/ui/XScreen.h"

namespace zornik::xtest {
namespace {

namespace fs = std::filesystem;

// A request the simulator received: when (ms since its start) and its bytes.
struct Request {
  int ms = 0;
  std::vector<int> bytes;
};

// The RX lines of the simulator's trace ("12.345 RX 01 07 E2 41").
std::vector<Request> Requests(const fs::path& trace) {
  std::vector<Request> requests;
  std::istringstream lines(test::FileText(trace));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    double seconds = 0;
    std::string direction;
    if (!(words >> seconds >> direction) || direction != "RX") {
      continue;
    }
    Request r{static_cast<int>(seconds * 1000 + 0.5), {}};
    for (std::string hex; words >> hex;) {
      r.bytes.push_back(std::stoi(hex, nullptr, 16));
    }
    requests.push_back(r);
  }
  return requests;
}

bool Answered(const fs::path& trace, const std::string& reply) {
  return test::FileText(trace).find(" TX " + reply) != std::string::npos;
}

// The list's root shows an expand mark once it has entries: dark pixels in its first columns.
bool HasDarkPixel(const std::vector<std::uint32_t>& pixels) {
  return std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) {
    return ((p >> 16) & 0xFF) < 0x90 && ((p >> 8) & 0xFF) < 0x90 && (p & 0xFF) < 0x90;
  });
}

constexpr int kScanLength = 247;
constexpr int kScanPauseMs = 30;
constexpr int kRescanPauseMs = 100;
constexpr std::uint32_t kCoverColour = 0xFF00FF;

TEST(ScanWindow, ServesTheWindowSystemAndHoldsTheOperatorUntilTheScanEnds) {
  test::TempDir home;
  test::TempDir work;
  const std::string xdg = home.path().string();
  const fs::path trace = work.path() / "trace.txt";
  VirtualScreen screen;
  ASSERT_FALSE(screen.Display().empty()) << "Xvfb did not start";
  test::SimHarness sim({"--link", "COM1", "--speed", "0", "--unit", "5", "--unit", "200",
                        "--trace-file", trace.string()},
                       {{"XDG_CONFIG_HOME", xdg}});
  ASSERT_FALSE(sim.Path().empty()) << sim.Stderr();
  std::ofstream(work.path() / "config.ini", std::ios::binary) << "0\r\n1\r\n";  // COM1, 9600

  // In a sanitizer build the leak check ignores what the D-Bus library keeps (x11-leaks.supp).
  const char* leakOptions = std::getenv("LSAN_OPTIONS");
  const std::string suppressions =
      std::string(leakOptions != nullptr ? leakOptions : "") + ":suppressions=" ZORNIK_X11_LEAKS;
  ChildProcess monitor(
      {ZORNIK_PROGRAM},
      Environment({"DISPLAY=" + screen.Display(), "XDG_CONFIG_HOME=" + xdg, "XDG_DATA_HOME=" + xdg,
                   "LSAN_OPTIONS=" + suppressions},
                  {"QT_QPA_PLATFORM"}),
      test::OutputTo((work.path() / "monitor.txt").string(), work.path().string()));
  XClient x(screen.Display());
  const xcb_window_t window = x.FindWindow("ver 1.3", milliseconds(20000));
  ASSERT_NE(window, 0U) << test::FileText(work.path() / "monitor.txt");
  const Rect place = x.Place(window);
  const int top = place.y + place.height - 416;  // the client area, below the menu bar
  const auto at = [&](int left, int y, int width, int height) {
    return Rect{place.x + left, top + y, width, height};
  };
  // The first refresh has drawn the battery gauge's grey frame (its top-left pixel).
  const auto drawn = SteadyClock::now() + milliseconds(10000);
  while (x.Pixels(at(354, 48, 1, 1)) != std::vector<std::uint32_t>{0xA0A0A4} &&
         SteadyClock::now() < drawn) {
    ::poll(nullptr, 0, 20);
  }
  ASSERT_EQ(x.Pixels(at(354, 48, 1, 1)), std::vector<std::uint32_t>{0xA0A0A4});

  // A part of the status page, covered before the scan and uncovered during it.
  const Rect area = at(200, 40, 160, 120);
  const std::vector<std::uint32_t> page = x.Pixels(area);
  const xcb_window_t cover = x.Cover(area, kCoverColour);
  const std::vector<std::uint32_t> covered(page.size(), kCoverColour);
  while (x.Pixels(area) != covered) {
    ::poll(nullptr, 0, 5);
  }
  const Rect rootMark = at(11, 99, 18, 14);  // the expand mark's place beside "Адрес устройства"
  ASSERT_FALSE(HasDarkPixel(x.Pixels(rootMark)));

  const Rect button = at(16 + 76, 40 + 12, 1, 1);  // the middle of "Обновить список"
  ASSERT_TRUE(Click(screen.Display(), button.x, button.y));
  std::vector<milliseconds> pings;
  std::vector<int> askedWhenPingAnswered;
  int askedWhenUncovered = -1, askedWhenPainted = -1, askedWhenListed = -1, askedAtClick = -1;
  SteadyClock::time_point uncovered;
  milliseconds repaint{-1};
  const auto scanLimit = SteadyClock::now() + milliseconds(30000);
  for (int asked = 0; asked < kScanLength && SteadyClock::now() < scanLimit;) {
    asked = static_cast<int>(Requests(trace).size());
    if (askedWhenListed < 0 && HasDarkPixel(x.Pixels(rootMark))) {
      askedWhenListed = asked;
    }
    if (askedWhenUncovered < 0 && asked >= 20) {
      x.Uncover(cover);
      uncovered = SteadyClock::now();
      askedWhenUncovered = asked;
    } else if (askedWhenUncovered >= 0 && askedWhenPainted < 0 && x.Pixels(area) == page) {
      repaint = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - uncovered);
      askedWhenPainted = static_cast<int>(Requests(trace).size());
    } else if (asked >= 40 + 20 * static_cast<int>(pings.size()) && pings.size() < 5) {
      pings.push_back(x.Ping(window, milliseconds(15000)).value_or(milliseconds(99999)));
      askedWhenPingAnswered.push_back(static_cast<int>(Requests(trace).size()));
    } else if (askedAtClick < 0 && asked >= 160) {
      askedAtClick = asked;
      ASSERT_TRUE(Click(screen.Display(), button.x, button.y));  // a rescan, asked mid-scan
    }
    ::poll(nullptr, 0, 2);  // the trace file gives no event to wait on
  }

  // The click was held until the scan had ended: the rescan follows it. A SIGTERM in the
  // middle of the rescan closes the window once that scan has ended, and nothing follows it.
  const auto rescanned = [&](int count) {
    return test::WaitForTrace(
        trace, static_cast<std::size_t>(kScanLength + count),
        [](const std::string& l) { return l.find(" RX ") != std::string::npos; },
        milliseconds(30000));
  };
  rescanned(10);
  ASSERT_EQ(::kill(monitor.pid(), SIGTERM), 0);
  const std::optional<int> status = monitor.Wait(milliseconds(30000));
  const std::vector<Request> requests = Requests(trace);

  // Each ping answered and the area painted while the scan still had a good part to go (a window
  // held by the scan answers only after its last request). How long they took is printed.
  EXPECT_EQ(pings.size(), 5U);
  for (const int asked : askedWhenPingAnswered) {
    EXPECT_LT(asked, kScanLength - 20) << "a ping answered only at the end of the scan";
  }
  EXPECT_GE(askedWhenPainted, 0) << "the uncovered area was not painted during the scan";
  EXPECT_LT(askedWhenPainted, kScanLength - 20);
  EXPECT_GE(askedWhenListed, 0) << "no device listed during the scan";
  EXPECT_LT(askedWhenListed, 200) << "device 5 listed only at the end of the scan";
  EXPECT_TRUE(Answered(trace, "05 07") && Answered(trace, "C8 07"));
  EXPECT_GE(askedAtClick, 160);
  EXPECT_EQ(status, std::optional<int>(0));

  // On the line: two whole scans, nothing else.
  ASSERT_EQ(requests.size(), 2U * kScanLength);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const int address = static_cast<int>(i % kScanLength) + 1;
    EXPECT_EQ(requests[i].bytes.size(), 4U) << "request " << i;
    EXPECT_EQ(requests[i].bytes.front(), address) << "request " << i;
    EXPECT_EQ(requests[i].bytes.at(1), 0x07) << "request " << i;
  }
  const int between = requests[kScanLength].ms - requests[kScanLength - 1].ms;
  EXPECT_GE(between, kScanPauseMs + kRescanPauseMs);
  // The pauses. The simulator stamps a request when it has seen the frame end, now and then
  // many milliseconds late on a busy machine (one gap longer, the next shorter); the first
  // requests of the first scan, sent while the program is still starting, are left out. Over a
  // scan the pauses last their 30 ms (each request adds its sending and the progress bar's
  // repaint); no pause vanishes, and none waits for some later event (a pause held until the next
  // display refresh would last up to a second). The bounds leave room for a busy machine.
  std::vector<int> gaps;
  for (const std::size_t first : {std::size_t{4}, std::size_t{kScanLength}}) {
    const std::size_t last = first - first % kScanLength + kScanLength - 1;
    for (std::size_t i = first + 1; i <= last; ++i) {
      gaps.push_back(requests[i].ms - requests[i - 1].ms);
    }
    const double perPause = static_cast<double>(requests[last].ms - requests[first].ms) /
                            static_cast<double>(last - first);
    EXPECT_GE(perPause, kScanPauseMs);
    EXPECT_LT(perPause, 2 * kScanPauseMs);
    std::printf("scan from request %zu: %.2f ms a request; ", first, perPause);
  }
  // A stamp made late shortens the gap after it as much as it lengthens the one before, so no
  // single gap shows a vanished pause on a loaded machine; four gaps in a row do: they span the
  // time between two stamps, short of their four pauses by the first stamp's lateness alone.
  for (std::size_t i = 0; i + 4 <= gaps.size(); ++i) {
    const int span = gaps[i] + gaps[i + 1] + gaps[i + 2] + gaps[i + 3];
    EXPECT_GE(span, 4 * kScanPauseMs - 25) << "the four pauses after gap " << i;
  }
  const auto [shortest, longest] = std::minmax_element(gaps.begin(), gaps.end());
  EXPECT_LT(*longest, 500);
  std::printf("gaps %d to %d ms; pings", *shortest, *longest);
  for (const milliseconds ping : pings) {
    std::printf(" %lld", static_cast<long long>(ping.count()));
  }
  std::printf(" ms; repainted after %lld ms; device 5 listed when %d addresses were asked\n",
              static_cast<long long>(repaint.count()), askedWhenListed);
}

}  // namespace
}  // namespace zornik::xtest
