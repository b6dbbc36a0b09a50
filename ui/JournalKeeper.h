// The event journal in the running program: the recorder over the real clock, its records
// written to the journal's folder and then handed to whoever shows them. What the engine and the
// receiver tell it is carried out on the user-interface thread in the order it was told (calls
// from the receiver thread are posted there), so the recorder and the files see one thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>

#include "journal/EventJournal.h"
#include "journal/EventRecord.h"
#include "monitor/EngineObserver.h"
#include "monitor/EventRecorder.h"

namespace zornik::ui {

// The system's clocks: steady time, UTC, and the local offset the system gives for a moment.
class SystemJournalClock : public JournalClock {
 public:
  std::int64_t SteadyMs() override;
  std::int64_t UtcMs() override;
  int OffsetMinutes(std::int64_t utcMs) override;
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

  // A record made elsewhere (the alerts): written and handed on like the recorder's.
  void Add(const EventRecord& record) { Record(record); }

  const std::filesystem::path& Folder() const { return journal_.Folder(); }
  // Empty while the folder takes records; otherwise what is wrong, as the windows say it.
  const QString& Problem() const { return problem_; }

  // EngineObserver: any thread.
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
  void Record(const EventRecord& record) override;
  template <typename F>
  void Post(F&& call);

  SystemJournalClock clock_;
  EventJournal journal_;
  EventRecorder recorder_;
  QTimer tick_;
  QString problem_;
};

// The text the windows show for a folder that does not take records.
QString JournalProblemText(const std::filesystem::path& folder, const std::string& reason);

}  // namespace zornik::ui
