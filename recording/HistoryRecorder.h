// The history recorder: each accepted register reply of the chosen device becomes one history
// sample (the five readings and the status bits, with the time of the reply, port and address).
// A start, a new choice, a scan or a lost link (the link watch's rule) is a break: the next
// sample is marked as following one, so the plot shows a gap there and never a line across it.
// Plain rules on one thread.
#pragma once

#include <cstdint>

#include "journal/HistoryWriter.h"
#include "protocol/DeviceState.h"
#include "recording/JournalClock.h"
#include "recording/NewsLine.h"

namespace zornik {

// The sample a register reply gives: the temperature is kept only while the sensor bit is set.
HistorySample SampleOf(const DeviceState& state, std::int64_t utcMs, int portIndex,
                       std::uint8_t address, bool afterBreak);

class HistoryRecorder : public NewsReader {
 public:
  // `clock` (the stop) and `writer` must outlive the recorder.
  HistoryRecorder(JournalClock& clock, HistoryWriter& writer) : clock_(clock), writer_(writer) {}

  // The program starts on `portIndex`.
  void Start(int portIndex);
  // The program ends: everything waiting is written. Nothing is recorded after it.
  void Stop();

  void Heard(const News& news) override;
  // A few times a second: what waited a second is written.
  void Tick(std::int64_t steadyMs, std::int64_t utcMs) override;

 private:
  JournalClock& clock_;
  HistoryWriter& writer_;
  bool stopped_ = false;
  int portIndex_ = 0;
  std::uint8_t address_ = 0;
  bool breakDue_ = true;
};

}  // namespace zornik
