// Runs one refresh pass with the process's own regional settings (as the application does: the C
// library locale and QLocale::system() from the environment) and prints the texts it wrote, one
// per line in UTF-8: Edit1 to Edit7, then the caption of Label22.
#include <QString>

#include <atomic>
#include <clocale>
#include <cstdio>

#include "tests/display/TestView.h"
#include "ui/display/Display.h"

int main() {
  std::setlocale(LC_ALL, "");  // what Qt does at start-up
  zornik::DeviceState s;
  s.BatteryVoltage = 27.3456F;
  s.SupplyVoltage = 1234.5F;
  s.ChargeCurrent = 1.2F;
  s.CapacityAh = 15;
  s.ChargePercent = 57;
  s.Temperature = 23.5F;
  s.StatusBits = zornik::kBitSensor;
  s.LowBatteryThreshold = 20.1F;
  zornik::SharedDeviceState device;
  device.Replace(s);
  const std::atomic<bool> online{true};
  zornik::display::testing::TestView view;
  zornik::display::RefreshDisplay(device, online, view);
  for (const auto& text : view.edits) {
    std::printf("%s\n", text.value_or(QStringLiteral("(not set)")).toUtf8().constData());
  }
  std::printf("%s\n", view.label22.value_or(QStringLiteral("(not set)")).toUtf8().constData());
  return 0;
}
