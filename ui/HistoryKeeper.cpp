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
          [this] { emit ProblemChanged(QString()); }),
      recorder_(clock_, writer_) {}

HistoryKeeper::~HistoryKeeper() {
  Stop();
}

void HistoryKeeper::Start(int portIndex) {
  recorder_.Start(portIndex);
  started_ = true;
}

void HistoryKeeper::Stop() {
  if (!started_) {
    return;
  }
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

void HistoryKeeper::Queue(Heard::Kind what, const DeviceState& state) {
  const Heard heard{what, state, SystemJournalClock::SteadyNow(), SystemJournalClock::UtcNow()};
  const std::lock_guard lock(queueMutex_);
  queue_.push_back(heard);
}

void HistoryKeeper::Drain() {
  {
    const std::lock_guard lock(queueMutex_);
    draining_.swap(queue_);
  }
  for (const Heard& heard : draining_) {
    clock_.Hold(heard.SteadyMs, heard.UtcMs);
    switch (heard.What) {
      case Heard::Kind::kRegisters:
        recorder_.RegisterAccepted(heard.State);
        break;
      case Heard::Kind::kStatus:
        recorder_.StatusAccepted(0);
        break;
      case Heard::Kind::kLineLost:
        recorder_.LineLost();
        break;
    }
  }
  clock_.Release();
  draining_.clear();
}

void HistoryKeeper::RegisterAccepted(const DeviceState& state) {
  Queue(Heard::Kind::kRegisters, state);
}

void HistoryKeeper::StatusAccepted(std::uint8_t /*statusByte*/) {
  Queue(Heard::Kind::kStatus, DeviceState{});
}

void HistoryKeeper::DeviceChosen(std::uint8_t address, int portIndex, int baudRate) {
  Drain();
  recorder_.DeviceChosen(address, portIndex, baudRate);
}

void HistoryKeeper::ScanStarted() {
  Drain();
  recorder_.ScanStarted();
}

void HistoryKeeper::LineLost() {
  Queue(Heard::Kind::kLineLost, DeviceState{});
}

void HistoryKeeper::SettingWritten(SettingKind kind, double before, double after, bool sent) {
  Drain();
  recorder_.SettingWritten(kind, before, after, sent);
}

}  // namespace zornik::ui
