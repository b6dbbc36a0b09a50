// The readings' history in the running program: the history recorder over the real clock,
// writing into the data folder's history/ folder. What the engine and the receiver tell it is
// carried out on the user-interface thread in the order it was told (calls from the receiver
// thread are posted there), so the recorder and the files see one thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>

#include "journal/History.h"
#include "monitor/EngineObserver.h"
#include "monitor/HistoryRecorder.h"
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

  const std::filesystem::path& Folder() const { return writer_.Folder(); }

  // EngineObserver: any thread.
  void RegisterAccepted(const DeviceState& state) override;
  void StatusAccepted(std::uint8_t statusByte) override;
  void DeviceChosen(std::uint8_t address, int portIndex, int baudRate) override;
  void ScanStarted() override;
  void LineLost() override;
  void SettingWritten(SettingKind kind, double before, double after, bool sent) override;

 signals:
  // The folder stopped taking samples (the text says why) or takes them again (empty text).
  void ProblemChanged(const QString& problem);

 private:
  template <typename F>
  void Post(F&& call);

  SystemJournalClock clock_;
  HistoryWriter writer_;
  HistoryRecorder recorder_;
  QTimer tick_;
};

}  // namespace zornik::ui
