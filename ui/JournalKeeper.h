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
#include "ui/HeardQueue.h"
#include "ui/SystemJournalClock.h"

namespace zornik::ui {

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

  // A record made elsewhere (the alerts): written and handed on like the recorder's.
  void Add(const EventRecord& record) { Record(record); }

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
  // Something the user should know once, that passes (a file set aside).
  void Notice(const QString& text);

 private:
  void Record(const EventRecord& record) override;
  void Drain();

  SystemJournalClock clock_;
  EventJournal journal_;
  EventRecorder recorder_;
  QString problem_;
  bool started_ = false;
  HeardQueue news_;  // what the receiver thread told, not yet recorded
};

// The text the windows show for a folder that does not take records.
QString JournalProblemText(const std::filesystem::path& folder, const std::string& reason);

}  // namespace zornik::ui
