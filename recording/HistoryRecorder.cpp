#include "recording/HistoryRecorder.h"

namespace zornik {

HistorySample SampleOf(const DeviceState& state, std::int64_t utcMs, int portIndex,
                       std::uint8_t address, bool afterBreak) {
  HistorySample sample;
  sample.UtcMs = utcMs;
  sample.Port = static_cast<std::uint8_t>(portIndex + 1);
  sample.Address = address;
  sample.StatusBits = state.StatusBits;
  const bool sensor = (state.StatusBits & kBitSensor) != 0;
  sample.Flags = static_cast<std::uint8_t>((sensor ? kSampleTemperature : 0) |
                                           (afterBreak ? kSampleAfterBreak : 0));
  sample.Values = {state.BatteryVoltage, state.SupplyVoltage, state.ChargeCurrent,
                   state.ChargePercent, sensor ? state.Temperature : 0.0F};
  return sample;
}

void HistoryRecorder::Start(int portIndex) {
  portIndex_ = portIndex;
  breakDue_ = true;
}

void HistoryRecorder::Tick(std::int64_t steadyMs, std::int64_t utcMs) {
  if (!stopped_) {
    writer_.Tick(steadyMs, utcMs);
  }
}

void HistoryRecorder::Stop() {
  if (!stopped_) {
    stopped_ = true;
    writer_.Close(clock_.SteadyMs());
  }
}

void HistoryRecorder::Heard(const News& news) {
  if (stopped_) {
    return;
  }
  switch (news.What) {
    case NewsKind::kRegisters:
      writer_.Add(SampleOf(news.State, news.UtcMs, portIndex_, address_, breakDue_), news.SteadyMs);
      breakDue_ = false;
      break;
    case NewsKind::kDeviceChosen:
      address_ = news.Address;
      portIndex_ = news.Port;
      breakDue_ = true;
      break;
    case NewsKind::kScanStarted:
    case NewsKind::kLineLost:
    case NewsKind::kLinkLost:
      breakDue_ = true;
      break;
    case NewsKind::kStatus:
    case NewsKind::kSettingWritten:
    case NewsKind::kLinkBack:
      break;
  }
}

}  // namespace zornik
