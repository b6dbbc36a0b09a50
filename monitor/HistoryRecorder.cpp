#include "monitor/HistoryRecorder.h"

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

void HistoryRecorder::Tick() {
  if (!stopped_) {
    writer_.Tick(clock_.SteadyMs(), clock_.UtcMs());
  }
}

void HistoryRecorder::Stop() {
  if (!stopped_) {
    stopped_ = true;
    writer_.Close(clock_.SteadyMs());
  }
}

void HistoryRecorder::RegisterAccepted(const DeviceState& state) {
  if (stopped_) {
    return;
  }
  const std::int64_t now = clock_.SteadyMs();
  const bool afterBreak = breakDue_ || now - lastAnswerMs_ > kLinkTimeoutMs;
  breakDue_ = false;
  lastAnswerMs_ = now;
  writer_.Add(SampleOf(state, clock_.UtcMs(), portIndex_, address_, afterBreak), now);
}

void HistoryRecorder::StatusAccepted(std::uint8_t /*statusByte*/) {
  const std::int64_t now = clock_.SteadyMs();
  if (now - lastAnswerMs_ > kLinkTimeoutMs) {
    breakDue_ = true;
  }
  lastAnswerMs_ = now;
}

void HistoryRecorder::DeviceChosen(std::uint8_t address, int portIndex, int /*baudRate*/) {
  address_ = address;
  portIndex_ = portIndex;
  breakDue_ = true;
}

void HistoryRecorder::ScanStarted() {
  breakDue_ = true;
}

void HistoryRecorder::LineLost() {
  breakDue_ = true;
}

void HistoryRecorder::SettingWritten(SettingKind /*kind*/, double /*before*/, double /*after*/,
                                     bool sent) {
  // The poll holds back while a write goes out: no lost link.
  if (sent) {
    lastAnswerMs_ = clock_.SteadyMs();
  }
}

}  // namespace zornik
