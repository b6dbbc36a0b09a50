// The journal window ("Журнал" → "События..."): the records newest first, with the local time,
// the device, the text, the detail and the readings; a filter (all, alarms, link, settings, one
// device); new records appear as they are made; "Экспорт..." writes the rows shown as CSV,
// "Открыть папку" opens the journal's folder. It opens on the newest part of the journal and
// reads the rest on a thread of its own, so the window's thread never waits on a big read.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "journal/EventRecord.h"
#include "ui/journal/JournalModel.h"

namespace zornik::ui {

class JournalWindow : public QWidget {
  Q_OBJECT
 public:
  explicit JournalWindow(std::filesystem::path folder, QWidget* parent = nullptr);
  ~JournalWindow() override;

  // Shows the window and reads the journal anew.
  void ShowWindow();
  // A record just made.
  void Add(const EventRecord& record);
  // The folder does not take records (empty: it does again).
  void ShowProblem(const QString& problem);

  JournalModel& Model() { return model_; }
  // Writes the rows shown to `file` as CSV, with the journal's header; false when it cannot.
  bool ExportTo(const QString& file) const;
  // True once the whole journal has been read since the window was last shown.
  bool WholeJournalRead() const { return wholeRead_; }

  QComboBox* FilterBox;
  QTableView* Table;
  QPushButton* ExportButton;
  QPushButton* FolderButton;
  QLabel* ProblemLabel;
  QLabel* CountLabel;

 signals:
  void WholeJournalLoaded();

 private:
  void Load();
  void FilterChosen(int index);
  void FillFilterBox();
  void UpdateCount();
  void Export();

  std::filesystem::path folder_;
  JournalModel model_;
  std::jthread reader_;
  std::size_t skipped_ = 0;
  bool wholeRead_ = false;
  unsigned loads_ = 0;
};

}  // namespace zornik::ui
