// The readings' history in the running program: the history recorder over the real clock,
// writing into the data folder's history/ folder. The recorder and the files see only the
// user-interface thread. What the receiver thread tells (replies, a lost line) waits in a queue
// with the time it came, without waking that thread: Tick, called on the window's existing timers
// (the poll's 500 ms, the display's 1 s), hands it to the recorder at its own times, in order,
// before the engine's next news (a choice, a scan, a write) is told, and writes what waited a
// second. So a killed program loses at most the last ~1.5 s, and the history adds no wake-up of
// its own to an idle monitor.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "journal/History.h"
#include "monitor/EngineObserver.h"
#include "monitor/HistoryRecorder.h"
#include "ui/HeardQueue.h"
#include "ui/JournalKeeper.h"

namespace zornik::ui {

class HistoryKeeper : public QObject, public EngineObserver {
  Q_OBJECT
 public:
  // `dataFolder` is the journal's folder; the history goes into its history/ folder.
  explicit HistoryKeeper(const std::filesystem::path& dataFolder, QObject* parent = nullptr);
  ~HistoryKeeper() override;

  void Start(int portIndex);
  // The program ends normally: all that waits is written.
  void Stop();
  // The queued news to the recorder, then what waited a second to the files. Called on the
  // user-interface thread at least once a second.
  void Tick();

  const std::filesystem::path& Folder() const { return writer_.Folder(); }

  // EngineObserver. RegisterAccepted, StatusAccepted and LineLost: any thread (queued); the rest
  // on the user-interface thread (told at once, after the queue).
  void RegisterAccepted(const DeviceState& state) override;
  void StatusAccepted(std::uint8_t statusByte) override;
  void DeviceChosen(std::uint8_t address, int portIndex, int baudRate) override;
  void ScanStarted() override;
  void LineLost() override;
  void SettingWritten(SettingKind kind, double before, double after, bool sent) override;

 signals:
  // The folder stopped taking samples (the text says why) or takes them again (empty text).
  void ProblemChanged(const QString& problem);
  // Something the user should know once, that passes (a file set aside).
  void Notice(const QString& text);

 private:
  void Drain();

  SystemJournalClock clock_;
  HistoryWriter writer_;
  HistoryRecorder recorder_;
  bool started_ = false;
  HeardQueue news_;  // what the receiver thread told, not yet recorded
};

}  // namespace zornik::ui
