/*
 * Queues replies and lost lines from the receiver thread and passes them on the user-interface
 * thread to recorder_, which writes through writer_. Tick drains the queue; a device choice, a
 * scan or a written setting drains it first too, so the recorder hears things in the order they
 * came. Tick and Stop do nothing until Start has run. Trouble with the files goes out as signals.
 */
#include "ui/HistoryKeeper.h"

#include <utility>

namespace zornik::ui {

HistoryKeeper::HistoryKeeper(const std::filesystem::path& dataFolder, QObject* parent)
    : QObject(parent),
      writer_(
          dataFolder / kHistoryFolderName, {},
          [this](const std::string& reason) {
            emit ProblemChanged(
                QString::fromUtf8("История показаний не записывается в папку %1: %2")
                    .arg(QString::fromStdU16String(writer_.Folder().u16string()),
                         QString::fromLocal8Bit(reason)));
          },
          [this] { emit ProblemChanged(QString()); },
          [this](const std::string& file, const std::string& aside) {
            emit Notice(QString::fromUtf8("Файл истории показаний %1 повреждён и отложен как %2; "
                                          "запись идёт в новый файл")
                            .arg(QString::fromStdString(file), QString::fromStdString(aside)));
          }),
      recorder_(clock_, writer_) {}

HistoryKeeper::~HistoryKeeper() {
  Stop();
}

void HistoryKeeper::Start(int portIndex) {
  recorder_.Start(portIndex);
  started_ = true;
}

void HistoryKeeper::Stop() {
  // The destructor calls Stop again after an explicit one; the second call ends here.
  if (!started_) {
    return;
  }
  // Drained before recorder_.Stop, or replies still queued would miss the final write.
  Drain();
  recorder_.Stop();
  started_ = false;
}

void HistoryKeeper::Tick() {
  if (!started_) {
    return;
  }
  Drain();
  recorder_.Tick();
}

void HistoryKeeper::Drain() {
  news_.Drain(recorder_, clock_);
}

void HistoryKeeper::RegisterAccepted(const DeviceState& state) {
  news_.Add(HeardQueue::Kind::kRegisters, state);
}

void HistoryKeeper::StatusAccepted(std::uint8_t /*statusByte*/) {
  news_.Add(HeardQueue::Kind::kStatus);
}

void HistoryKeeper::DeviceChosen(std::uint8_t address, int portIndex, int baudRate) {
  // What is still queued was heard before this choice, so it is recorded before the recorder turns
  // to the new device.
  Drain();
  recorder_.DeviceChosen(address, portIndex, baudRate);
}

void HistoryKeeper::ScanStarted() {
  Drain();
  recorder_.ScanStarted();
}

void HistoryKeeper::LineLost() {
  news_.Add(HeardQueue::Kind::kLineLost);
}

void HistoryKeeper::SettingWritten(SettingKind kind, double before, double after, bool sent) {
  Drain();
  recorder_.SettingWritten(kind, before, after, sent);
}

}  // namespace zornik::ui
