/*
 * Passes what the engine tells to the recorder and the recorder's records to the journal and on to
 * listeners. News from the receiver thread only enters the queue. Tick, Stop and the direct calls
 * empty that queue before doing their own work, so the recorder hears everything in order. Each
 * record the recorder makes comes back through Record, because this object is its sink.
 */
#include "ui/JournalKeeper.h"

#include <QDateTime>

#include <chrono>
#include <utility>

namespace zornik::ui {

std::int64_t SystemJournalClock::SteadyNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t SystemJournalClock::UtcNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int SystemJournalClock::OffsetMinutes(std::int64_t utcMs) {
  // The offset is the one in force at that moment, so it follows summer time; 19800 s east of UTC
  // gives 330.
  return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc() / 60;
}

QString JournalProblemText(const std::filesystem::path& folder, const std::string& reason) {
  // Both arguments go into one arg call, so a "%2" inside the folder's name is left as it is.
  return QString::fromUtf8("Журнал событий не записывается в папку %1: %2")
      .arg(QString::fromStdU16String(folder.u16string()), QString::fromLocal8Bit(reason));
}

JournalKeeper::JournalKeeper(std::filesystem::path folder, QObject* parent)
    : QObject(parent),
      journal_(
          folder, {},
          [this, folder](const std::string& reason) {
            // Set before the signal, so a slot that calls Problem() gets the new text.
            problem_ = JournalProblemText(folder, reason);
            emit ProblemChanged(problem_);
          },
          [this] {
            problem_.clear();
            emit ProblemChanged(problem_);
          },
          [this](const std::string& file, const std::string& aside) {
            emit Notice(
                QString::fromUtf8("Файл журнала %1 не читается и отложен как %2; начат новый файл")
                    .arg(QString::fromStdString(file), QString::fromStdString(aside)));
          }),
      recorder_(clock_, *this) {}

JournalKeeper::~JournalKeeper() = default;

void JournalKeeper::Start(int portIndex) {
  // Read before the recorder starts, since its START would otherwise be the last record found.
  const std::optional<EventRecord> last = LastRecordOfPort(journal_.Folder(), PortName(portIndex));
  recorder_.Start(portIndex, last);
  started_ = true;
}

void JournalKeeper::Stop() {
  // News still queued must be recorded ahead of the STOP.
  Drain();
  recorder_.Stop();
  journal_.Close(clock_.SteadyMs());  // a folder usable again since the last try takes them
  started_ = false;
}

void JournalKeeper::Tick() {
  if (!started_) {
    return;
  }
  Drain();
  recorder_.Tick();
  journal_.Retry(clock_.SteadyMs());
  journal_.Sync();
}

void JournalKeeper::Drain() {
  news_.Drain(recorder_, clock_);
}

void JournalKeeper::Record(const EventRecord& record) {
  EventRecord written = record;
  journal_.Append(written, clock_.SteadyMs());
  // Emitted whatever became of the append, so listeners also get records the folder did not take.
  emit Recorded(written);
}

void JournalKeeper::RegisterAccepted(const DeviceState& state) {
  news_.Add(HeardQueue::Kind::kRegisters, state);
}

void JournalKeeper::StatusAccepted(std::uint8_t statusByte) {
  news_.Add(HeardQueue::Kind::kStatus, {}, statusByte);
}

void JournalKeeper::LineLost() {
  news_.Add(HeardQueue::Kind::kLineLost);
}

void JournalKeeper::DeviceChosen(std::uint8_t address, int portIndex, int baudRate) {
  // Replies queued so far came before this choice, so they are recorded first.
  Drain();
  recorder_.DeviceChosen(address, portIndex, baudRate);
}

void JournalKeeper::ScanStarted() {
  Drain();
  recorder_.ScanStarted();
}

void JournalKeeper::SettingWritten(SettingKind kind, double before, double after, bool sent) {
  Drain();
  recorder_.SettingWritten(kind, before, after, sent);
}

}  // namespace zornik::ui
