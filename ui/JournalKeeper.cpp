#include "ui/JournalKeeper.h"

#include <QDateTime>

#include <chrono>
#include <utility>

namespace zornik::ui {

namespace {

// The link's 2 s watch and the folder's 10 s retries need no finer step.
constexpr int kTickMs = 250;

}  // namespace

std::int64_t SystemJournalClock::SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t SystemJournalClock::UtcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int SystemJournalClock::OffsetMinutes(std::int64_t utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc() / 60;
}

QString JournalProblemText(const std::filesystem::path& folder, const std::string& reason) {
  return QString::fromUtf8("Журнал событий не записывается в папку %1: %2")
      .arg(QString::fromStdU16String(folder.u16string()), QString::fromLocal8Bit(reason));
}

JournalKeeper::JournalKeeper(std::filesystem::path folder, QObject* parent)
    : QObject(parent),
      journal_(
          folder, {},
          [this, folder](const std::string& reason) {
            problem_ = JournalProblemText(folder, reason);
            emit ProblemChanged(problem_);
          },
          [this] {
            problem_.clear();
            emit ProblemChanged(problem_);
          }),
      recorder_(clock_, *this) {
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] {
    recorder_.Tick();
    journal_.Retry(clock_.SteadyMs());
  });
}

JournalKeeper::~JournalKeeper() = default;

void JournalKeeper::Start(int portIndex) {
  const std::optional<EventRecord> last = LastRecordOfPort(journal_.Folder(), PortName(portIndex));
  recorder_.Start(portIndex, last);
  tick_.start();
}

void JournalKeeper::Stop() {
  tick_.stop();
  recorder_.Stop();
}

void JournalKeeper::Record(const EventRecord& record) {
  EventRecord written = record;
  journal_.Append(written, clock_.SteadyMs());
  emit Recorded(written);
}

template <typename F>
void JournalKeeper::Post(F&& call) {
  QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

void JournalKeeper::RegisterAccepted(const DeviceState& state) {
  Post([this, state] { recorder_.RegisterAccepted(state); });
}

void JournalKeeper::StatusAccepted(std::uint8_t statusByte) {
  Post([this, statusByte] { recorder_.StatusAccepted(statusByte); });
}

void JournalKeeper::DeviceChosen(std::uint8_t address, int portIndex, int baudRate) {
  Post([this, address, portIndex, baudRate] {
    recorder_.DeviceChosen(address, portIndex, baudRate);
  });
}

void JournalKeeper::ScanStarted() {
  Post([this] { recorder_.ScanStarted(); });
}

void JournalKeeper::LineLost() {
  Post([this] { recorder_.LineLost(); });
}

void JournalKeeper::SettingWritten(SettingKind kind, double before, double after, bool sent) {
  Post([this, kind, before, after, sent] { recorder_.SettingWritten(kind, before, after, sent); });
}

}  // namespace zornik::ui
