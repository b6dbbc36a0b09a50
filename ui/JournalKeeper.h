// The event journal in the running program: the recorder over the real clock, its records
// written to the journal's folder and then handed to whoever shows them. The recorder and the
// files see only the user-interface thread. What the receiver thread tells (replies, a lost line)
// waits in a queue with the time it came, without waking that thread: Tick, called on the
// window's existing timers (the poll's 500 ms, the display's 1 s), hands it to the recorder at
// its own times, in order, before the engine's next news (a choice, a scan, a write) is told.
// So keeping the journal adds no wake-up of its own to an idle monitor.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "journal/EventJournal.h"
#include "journal/EventRecord.h"
#include "monitor/EngineObserver.h"
#include "monitor/EventRecorder.h"

namespace zornik::ui {

// The system's clocks: steady time, UTC, and the local offset the system gives for a moment.
// While a moment is held, SteadyMs and UtcMs give that moment (a queued reply's).
class SystemJournalClock : public JournalClock {
 public:
  static std::int64_t SteadyNow();
  static std::int64_t UtcNow();
  std::int64_t SteadyMs() override { return held_ ? heldSteady_ : SteadyNow(); }
  std::int64_t UtcMs() override { return held_ ? heldUtc_ : UtcNow(); }
  int OffsetMinutes(std::int64_t utcMs) override;
  void Hold(std::int64_t steadyMs, std::int64_t utcMs) {
    held_ = true;
    heldSteady_ = steadyMs;
    heldUtc_ = utcMs;
  }
  void Release() { held_ = false; }

 private:
  bool held_ = false;
  std::int64_t heldSteady_ = 0;
  std::int64_t heldUtc_ = 0;
};

class JournalKeeper : public QObject, public EngineObserver, private EventSink {
  Q_OBJECT
 public:
  explicit JournalKeeper(std::filesystem::path folder, QObject* parent = nullptr);
  ~JournalKeeper() override;

  // The program has started on `portIndex`: UNCLEAN_STOP when the last record of that port is
  // not a STOP, then START; the link's watch and the folder's retries begin.
  void Start(int portIndex);
  // The program ends normally: STOP.
  void Stop();
  // The queued news to the recorder, then the link's watch and the folder's retries. Called on
  // the user-interface thread at least once a second.
  void Tick();

  const std::filesystem::path& Folder() const { return journal_.Folder(); }
  // Empty while the folder takes records; otherwise what is wrong, as the windows say it.
  const QString& Problem() const { return problem_; }

  // EngineObserver. RegisterAccepted, StatusAccepted and LineLost: any thread (queued); the rest
  // on the user-interface thread (told at once, after the queue).
  void RegisterAccepted(const DeviceState& state) override;
  void StatusAccepted(std::uint8_t statusByte) override;
  void DeviceChosen(std::uint8_t address, int portIndex, int baudRate) override;
  void ScanStarted() override;
  void LineLost() override;
  void SettingWritten(SettingKind kind, double before, double after, bool sent) override;

 signals:
  // A record was made, written to the folder already when the folder takes records.
  void Recorded(const zornik::EventRecord& record);
  // The folder stopped taking records (the text says why) or takes them again (empty text).
  void ProblemChanged(const QString& problem);

 private:
  struct Heard {
    enum class Kind : std::uint8_t { kRegisters, kStatus, kLineLost } What;
    DeviceState State;
    std::uint8_t StatusByte;
    std::int64_t SteadyMs;
    std::int64_t UtcMs;
  };

  void Record(const EventRecord& record) override;
  void Queue(Heard::Kind what, const DeviceState& state, std::uint8_t statusByte);
  void Drain();

  SystemJournalClock clock_;
  EventJournal journal_;
  EventRecorder recorder_;
  QString problem_;
  bool started_ = false;
  std::mutex queueMutex_;
  std::vector<Heard> queue_;  // under queueMutex_
  std::vector<Heard> draining_;
};

// The text the windows show for a folder that does not take records.
QString JournalProblemText(const std::filesystem::path& folder, const std::string& reason);

}  // namespace zornik::ui
