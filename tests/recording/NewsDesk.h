// A reader of the news as the program runs it: behind the news line and its link watch, each
// step told at the test clock's time and drained at once; Tick is a drain with nothing told (time
// passing). The engine's old calls name the steps.
#pragma once

#include <cstdint>
#include <utility>

#include "monitor/News.h"
#include "recording/NewsLine.h"
#include "tests/recording/FakeJournalClock.h"

namespace zornik::test {

template <typename Reader>
struct NewsDesk {
  template <typename... Args>
  explicit NewsDesk(FakeJournalClock& c, Args&&... args)
      : clock(c), reader(c, std::forward<Args>(args)...) {
    line.Add(reader);
  }

  template <typename... Args>
  void Start(Args&&... args) {
    reader.Start(std::forward<Args>(args)...);
  }
  void Stop() {
    line.Drain();
    reader.Stop();
  }
  void DeviceChosen(std::uint8_t address, int port, int baud) {
    Tell(News::Chosen(address, port, baud));
  }
  void RegisterAccepted(const DeviceState& state) { Tell(News::Registers(state)); }
  void StatusAccepted(std::uint8_t statusByte) { Tell(News::Status(statusByte)); }
  void ScanStarted() { Tell(News::Of(NewsKind::kScanStarted)); }
  void LineLost() { Tell(News::Of(NewsKind::kLineLost)); }
  void SettingWritten(SettingKind kind, double before, double after, bool sent) {
    Tell(News::Written(kind, before, after, sent));
  }
  void Tick() { line.Drain(); }
  void Tell(News news) {
    line.Tell(news);
    line.Drain();
  }

  FakeJournalClock& clock;
  Reader reader;
  NewsLine line{clock};
};

}  // namespace zornik::test
