#include "ui/HistoryKeeper.h"

#include <utility>

namespace zornik::ui {

namespace {

// What waited a second is written on the next tick: a killed program loses at most ~1.25 s.
constexpr int kTickMs = 250;

}  // namespace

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
      recorder_(clock_, writer_) {
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] { recorder_.Tick(); });
}

HistoryKeeper::~HistoryKeeper() {
  recorder_.Stop();
}

void HistoryKeeper::Start(int portIndex) {
  recorder_.Start(portIndex);
  tick_.start();
}

void HistoryKeeper::Stop() {
  tick_.stop();
  recorder_.Stop();
}

template <typename F>
void HistoryKeeper::Post(F&& call) {
  QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

void HistoryKeeper::RegisterAccepted(const DeviceState& state) {
  Post([this, state] { recorder_.RegisterAccepted(state); });
}

void HistoryKeeper::StatusAccepted(std::uint8_t statusByte) {
  Post([this, statusByte] { recorder_.StatusAccepted(statusByte); });
}

void HistoryKeeper::DeviceChosen(std::uint8_t address, int portIndex, int baudRate) {
  Post([this, address, portIndex, baudRate] {
    recorder_.DeviceChosen(address, portIndex, baudRate);
  });
}

void HistoryKeeper::ScanStarted() {
  Post([this] { recorder_.ScanStarted(); });
}

void HistoryKeeper::LineLost() {
  Post([this] { recorder_.LineLost(); });
}

void HistoryKeeper::SettingWritten(SettingKind kind, double before, double after, bool sent) {
  Post([this, kind, before, after, sent] { recorder_.SettingWritten(kind, before, after, sent); });
}

}  // namespace zornik::ui
