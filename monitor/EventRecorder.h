// The event recorder: turns what the engine accepts (replies, the device choice, a lost line,
// setting writes) into journal records. One change is one record, never one per poll: the first
// register reply after a start, a choice or a returned link gives one STATE with the bits as they
// are and no transitions; later replies give one record per status bit that changed. Plain rules
// over a clock that is passed in; everything runs on one thread (the program hands the receiver's
// calls to the user-interface thread), and records go to the sink as they are made.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "journal/EventRecord.h"
#include "monitor/EngineObserver.h"
#include "protocol/DeviceState.h"

namespace zornik {

// The recorder's time: a steady time for its rules and the wall time for its records.
class JournalClock {
 public:
  virtual ~JournalClock() = default;
  // A steady time in milliseconds from an arbitrary start; never goes back.
  virtual std::int64_t SteadyMs() = 0;
  // Now, in milliseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t UtcMs() = 0;
  // The local time's offset from UTC, in minutes, at `utcMs`.
  virtual int OffsetMinutes(std::int64_t utcMs) = 0;
};

// Where records go (the journal file, then the window). The sink gives each its sequence number.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Record(const EventRecord& record) = 0;
};

// The event names, as events.csv writes them.
namespace event {
inline constexpr const char* kStart = "START";
inline constexpr const char* kStop = "STOP";
inline constexpr const char* kUncleanStop = "UNCLEAN_STOP";
inline constexpr const char* kDeviceChosen = "DEVICE_CHOSEN";
inline constexpr const char* kState = "STATE";
inline constexpr const char* kLinkLost = "LINK_LOST";
inline constexpr const char* kLinkBack = "LINK_BACK";
inline constexpr const char* kLoadDisconnected = "LOAD_DISCONNECTED";
inline constexpr const char* kLoadConnected = "LOAD_CONNECTED";
inline constexpr const char* kSetting = "SETTING";
}  // namespace event

// Status bit i (0-6): its lamp's caption and the events of the bit being set and cleared.
struct StatusBitEvents {
  const char* Caption;
  const char* Set;
  const char* Cleared;
};
inline constexpr std::array<StatusBitEvents, 7> kStatusBitEvents{{
    {"Питание от сети", "MAINS_BACK", "MAINS_LOST"},
    {"АКБ отсутствует", "BATTERY_MISSING", "BATTERY_FITTED"},
    {"Заряд АКБ", "CHARGE_STARTED", "CHARGE_STOPPED"},
    {"Датчик", "SENSOR_FOUND", "SENSOR_LOST"},
    {"Перегрузка", "OVERLOAD", "OVERLOAD_CLEARED"},
    {"АКБ разряжена", "BATTERY_LOW", "BATTERY_LOW_CLEARED"},
    {"Работа от АКБ", "ON_BATTERY", "OFF_BATTERY"},
}};

// The journal window's filters: the alarms (a status bit or the load going to a state that needs
// attention, and back), the link (lost, back) and the setting writes.
enum class EventGroup : std::uint8_t { kAlarm, kLink, kSetting, kOther };
EventGroup GroupOf(std::string_view event);

// The "COMn" name of a port index (0 is COM1).
std::string PortName(int portIndex);

// The readings a record carries from a register reply: the temperature only while the sensor
// bit is set.
EventReadings ReadingsOf(const DeviceState& state);

class EventRecorder : public EngineObserver {
 public:
  // No accepted answer for this long while a device is chosen: the link is lost. A setting write
  // that went out starts the wait anew (the poll holds back while it goes out).
  static constexpr std::int64_t kLinkTimeoutMs = 2000;
  // A bit that changes more than kFlapLimit times within kFlapWindowMs is recorded once per
  // kFlapWindowMs as a count of its changes.
  static constexpr int kFlapLimit = 6;
  static constexpr std::int64_t kFlapWindowMs = 60000;

  // `clock` and `sink` must outlive the recorder.
  EventRecorder(JournalClock& clock, EventSink& sink) : clock_(clock), sink_(sink) {}

  // The program starts on `portIndex`. `lastOfPort` is the journal's last record of that port:
  // one that is not a STOP gives an UNCLEAN_STOP at its time first. Then START.
  void Start(int portIndex, const std::optional<EventRecord>& lastOfPort);
  // The program ends normally: STOP. Nothing is recorded after it.
  void Stop();
  // Called often (a few times a second): the link's timeout and the counts of flapping bits.
  void Tick();

  void RegisterAccepted(const DeviceState& state) override;
  void StatusAccepted(std::uint8_t statusByte) override;
  void DeviceChosen(std::uint8_t address, int portIndex, int baudRate) override;
  void ScanStarted() override;
  void LineLost() override;
  void SettingWritten(SettingKind kind, double before, double after, bool sent) override;

 private:
  enum class Link : std::uint8_t { kNoDevice, kUp, kLost };

  struct BitFlaps {
    std::deque<std::int64_t> Changes;  // times of the changes within the last window
    bool Muted = false;                // over the limit: changes are counted, not recorded
    std::int64_t CountSince = 0;       // when the current count began
    int Counted = 0;                   // changes counted since then
  };

  void Emit(const char* name, std::string text, std::string detail);
  void Answered();
  void LoseLink(const char* why);
  void BitChanged(int bit, bool set, const char* detail);
  void CheckFlaps(std::int64_t now);

  JournalClock& clock_;
  EventSink& sink_;
  bool stopped_ = false;
  std::string port_ = "COM1";
  int address_ = 0;
  Link link_ = Link::kNoDevice;
  std::int64_t lastAnswerMs_ = 0;     // the last accepted answer, or the choice
  std::int64_t lostSinceMs_ = 0;      // the last answer before the loss
  bool stateDue_ = false;             // the next register reply gives STATE
  bool afterLoss_ = false;            // that STATE follows a loss: compare with the bits before
  bool loadAfterLoss_ = false;        // the next status reply follows a loss
  std::optional<std::uint8_t> bits_;  // the status bits last known
  std::optional<bool> load_;          // the load state last known
  std::optional<EventReadings> readings_;
  std::array<BitFlaps, 7> flaps_{};
};

}  // namespace zornik
