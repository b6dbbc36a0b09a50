// Cost of one RefreshDisplay pass with a trivial view (images kept, texts dropped), online with
// every bar drawn and offline (frames, ticks and texts only).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>

#include <array>
#include <atomic>

#include "ui/display/Display.h"

namespace {

using zornik::display::DisplayEdit;
using zornik::display::DisplayImage;

class TrivialView : public zornik::display::DisplayView {
 public:
  TrivialView() {
    for (int i = 1; i <= 6; ++i) {
      images_[static_cast<std::size_t>(i - 1)] =
          zornik::display::NewDisplayImage(static_cast<DisplayImage>(i));
    }
  }
  QImage& Image(DisplayImage image) override {
    return images_[static_cast<std::size_t>(image) - 1];
  }
  void SetEditText(DisplayEdit, const QString& text) override {
    benchmark::DoNotOptimize(text.size());
  }
  void SetCurrentMarker(const QString& caption, int left) override {
    benchmark::DoNotOptimize(caption.size() + left);
  }
  void SelectOption(zornik::display::DisplayOption option, int index) override {
    benchmark::DoNotOptimize(static_cast<int>(option) + index);
  }
  void PicturesChanged() override {}

 private:
  std::array<QImage, 6> images_;
};

zornik::DeviceState Typical() {
  zornik::DeviceState s;
  s.BatteryVoltage = 27.3F;
  s.SupplyVoltage = 27.6F;
  s.ChargeCurrent = 1.2F;
  s.ChargePercent = 87;
  s.Temperature = 23.5F;
  s.CapacityAh = 12;
  s.LowBatteryThreshold = 21.5F;
  s.StatusBits = 0x0D;
  return s;
}

void RefreshPass(benchmark::State& st, bool linkUp) {
  zornik::SharedDeviceState device;
  device.Replace(Typical());
  const std::atomic<bool> online{linkUp};
  TrivialView view;
  const zornik::display::NumberSeparators separators = zornik::display::NumberSeparators::System();
  for (auto _ : st) {
    zornik::display::RefreshDisplay(device, online, view, separators);
  }
}

void BM_RefreshDisplayOnline(benchmark::State& st) {
  RefreshPass(st, true);
}
void BM_RefreshDisplayOffline(benchmark::State& st) {
  RefreshPass(st, false);
}

// The form the window uses: the regional settings looked up on every pass.
void BM_RefreshDisplaySystemLocale(benchmark::State& st) {
  zornik::SharedDeviceState device;
  device.Replace(Typical());
  const std::atomic<bool> online{true};
  TrivialView view;
  for (auto _ : st) {
    zornik::display::RefreshDisplay(device, online, view);
  }
}

}  // namespace

BENCHMARK(BM_RefreshDisplayOnline);
BENCHMARK(BM_RefreshDisplayOffline);
BENCHMARK(BM_RefreshDisplaySystemLocale);
