// The start of the program inside one process (the toolkit already running): the main window
// built and FormCreate run, the settings window created with "config.ini" loaded, the main window
// shown and painted. Reports the process's peak memory (VmHWM) as a counter. Then the refresh pass
// of an idle monitor, which changes nothing on the screen. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/Program.h"
#include "monitor/Controls.h"
#include "monitor/ReceiverControl.h"
#include "serial/FramePort.h"
#include "tests/common/FrozenDevice.h"
#include "ui/Dialogs.h"
#include "ui/Look.h"

namespace {

using namespace zornik;

class SilentDialogs : public ui::Dialogs {
 public:
  void ShowMessage(const std::string&) override {}
  void ShowError(const std::string&) override {}
};

class IdlePort : public FramePort {
 public:
  OpenResult OpenPort(int, int) override { return OpenResult::kNoSuchPort; }
  bool IsOpen() const override { return false; }
  void ApplyBaudRate(int) override {}
  bool SendFrame(std::uint8_t*, std::size_t) override { return false; }
  bool LineLost() const override { return false; }
  void ClosePort() override {}
};

class IdleReceiver : public ReceiverControl {
 public:
  void Start() override {}
  void StopReceiver() override {}
  bool Started() const override { return false; }
};

class NoClock : public Clock {
 public:
  void Pause(int) override {}
  std::int64_t NowMs() override { return 0; }
};

double PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

void BM_StartAndShowWindows(benchmark::State& state) {
  const auto config = std::filesystem::temp_directory_path() / "zornik-bench-config.ini";
  std::ofstream(config, std::ios::binary) << "0\r\n1\r\n";
  SilentDialogs dialogs;
  IdlePort port;
  NoClock clock;
  for (auto _ : state) {
    app::Program program(
        port, dialogs, clock, [](ReceiverEvents&) { return std::make_unique<IdleReceiver>(); },
        config);
    program.Form1().show();
    QElapsedTimer limit;
    limit.start();
    while (!program.Form1().windowHandle()->isExposed() && limit.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    program.Form1().repaint();  // painted once, as on the screen
    benchmark::DoNotOptimize(program.Form1().windowHandle()->isExposed());
  }
  std::filesystem::remove(config);
  state.counters["VmHWM_kB"] = PeakKilobytes();
}
BENCHMARK(BM_StartAndShowWindows)->Unit(benchmark::kMillisecond);

// The once-a-second refresh of the shown main window while the device reports the same values:
// the pass that the idle monitor makes, which changes nothing on the screen. `linkUp` is Online.
void RefreshUnchanged(benchmark::State& state, bool linkUp) {
  const auto config = std::filesystem::temp_directory_path() / "zornik-bench-config.ini";
  std::ofstream(config, std::ios::binary) << "0\r\n1\r\n";
  SilentDialogs dialogs;
  IdlePort port;
  NoClock clock;
  app::Program program(
      port, dialogs, clock, [](ReceiverEvents&) { return std::make_unique<IdleReceiver>(); },
      config);
  program.Form1().Timer2->stop();
  program.Form1().show();
  program.Device().Replace(test::FrozenDevice());
  program.Flags().Online = linkUp;
  program.Form1().RefreshDisplay();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    program.Form1().RefreshDisplay();
  }
  std::filesystem::remove(config);
}
void BM_RefreshUnchangedOnline(benchmark::State& state) {
  RefreshUnchanged(state, true);
}
void BM_RefreshUnchangedOffline(benchmark::State& state) {
  RefreshUnchanged(state, false);
}
BENCHMARK(BM_RefreshUnchangedOnline);
BENCHMARK(BM_RefreshUnchangedOffline);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  ui::ApplyLook(app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
