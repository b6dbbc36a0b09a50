// The history recorder: each accepted register reply of the chosen device becomes one history
// sample (the five readings and the status bits, with the wall time, port and address). A start,
// a new choice, a scan, a lost line or 2 s without an accepted answer is a break: the next sample
// is marked as following one, so the plot shows a gap there and never a line across it. Plain
// rules over a clock that is passed in; one thread (the program hands the receiver's calls to
// the user-interface thread).
#pragma once

#include <cstdint>

#include "journal/History.h"
#include "monitor/EngineObserver.h"
#include "monitor/EventRecorder.h"
#include "protocol/DeviceState.h"

namespace zornik {

// The sample a register reply gives: the temperature is kept only while the sensor bit is set.
HistorySample SampleOf(const DeviceState& state, std::int64_t utcMs, int portIndex,
                       std::uint8_t address, bool afterBreak);

class HistoryRecorder : public EngineObserver {
 public:
  // No accepted answer for this long: the link was lost, the next sample follows a break.
  static constexpr std::int64_t kLinkTimeoutMs = EventRecorder::kLinkTimeoutMs;

  // `clock` and `writer` must outlive the recorder.
  HistoryRecorder(JournalClock& clock, HistoryWriter& writer) : clock_(clock), writer_(writer) {}

  // The program starts on `portIndex`.
  void Start(int portIndex);
  // A few times a second: what waited a second is written.
  void Tick();
  // The program ends: everything waiting is written. Nothing is recorded after it.
  void Stop();

  void RegisterAccepted(const DeviceState& state) override;
  void StatusAccepted(std::uint8_t statusByte) override;
  void DeviceChosen(std::uint8_t address, int portIndex, int baudRate) override;
  void ScanStarted() override;
  void LineLost() override;
  void SettingWritten(SettingKind kind, double before, double after, bool sent) override;

 private:
  JournalClock& clock_;
  HistoryWriter& writer_;
  bool stopped_ = false;
  int portIndex_ = 0;
  std::uint8_t address_ = 0;
  bool breakDue_ = true;
  std::int64_t lastAnswerMs_ = 0;
};

// Hands each call to every observer in turn (the journal's and the history's recorders).
class EngineObservers : public EngineObserver {
 public:
  void Add(EngineObserver* observer) { observers_[count_++] = observer; }

  void RegisterAccepted(const DeviceState& state) override {
    for (int i = 0; i < count_; ++i)
      observers_[i]->RegisterAccepted(state);
  }
  void StatusAccepted(std::uint8_t statusByte) override {
    for (int i = 0; i < count_; ++i)
      observers_[i]->StatusAccepted(statusByte);
  }
  void DeviceChosen(std::uint8_t address, int portIndex, int baudRate) override {
    for (int i = 0; i < count_; ++i)
      observers_[i]->DeviceChosen(address, portIndex, baudRate);
  }
  void ScanStarted() override {
    for (int i = 0; i < count_; ++i)
      observers_[i]->ScanStarted();
  }
  void LineLost() override {
    for (int i = 0; i < count_; ++i)
      observers_[i]->LineLost();
  }
  void SettingWritten(SettingKind kind, double before, double after, bool sent) override {
    for (int i = 0; i < count_; ++i)
      observers_[i]->SettingWritten(kind, before, after, sent);
  }

 private:
  EngineObserver* observers_[4] = {};
  int count_ = 0;
};

}  // namespace zornik
