// Alerts raised from the journal's events: which alarms stand, when a desktop notice is due (each
// alarm waits its delay, and one that clears within it raises nothing), the tray's state, and the
// user's command on chosen events with at most one running per event kind (a later one waits).
// Plain rules over a clock that is passed in; the program's windows, tray and processes only carry
// out what they are told, and tell back when a command started, ended or could not start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/EventRecord.h"
#include "monitor/EventRecorder.h"

namespace zornik {

// The alarms in the order the settings and the window list them.
enum class Alarm : std::uint8_t {
  kMainsLost,
  kOnBattery,
  kBatteryLow,
  kOverload,
  kBatteryMissing,
  kLoadDisconnected,
  kLinkLost,
};
inline constexpr std::size_t kAlarmCount = 7;

struct AlarmInfo {
  const char* Raised;   // the journal's event that raises it
  const char* Cleared;  // the journal's event that clears it
  const char* Words;    // the state in words ("работа от АКБ")
  const char* RaisedTitle;
  const char* ClearedTitle;
  std::int64_t DefaultDelayMs;
};
inline constexpr std::array<AlarmInfo, kAlarmCount> kAlarms{{
    {"MAINS_LOST", "MAINS_BACK", "нет сети", "Пропало сетевое питание",
     "Сетевое питание восстановлено", 5000},
    {"ON_BATTERY", "OFF_BATTERY", "работа от АКБ", "Работа от АКБ", "Работа от АКБ закончена",
     5000},
    {"BATTERY_LOW", "BATTERY_LOW_CLEARED", "АКБ разряжена", "АКБ разряжена",
     "АКБ больше не разряжена", 0},
    {"OVERLOAD", "OVERLOAD_CLEARED", "перегрузка", "Перегрузка", "Перегрузка снята", 0},
    {"BATTERY_MISSING", "BATTERY_FITTED", "АКБ отсутствует", "АКБ отсутствует", "АКБ установлена",
     0},
    {"LOAD_DISCONNECTED", "LOAD_CONNECTED", "нагрузка отключена", "Нагрузка отключена",
     "Нагрузка подключена", 0},
    {"LINK_LOST", "LINK_BACK", "нет связи с устройством", "Связь с устройством потеряна",
     "Связь с устройством восстановлена", 10000},
}};

// The event name of the command's trial run ("Проверить").
inline constexpr const char* kTestEvent = "TEST";

// The command's journal events.
namespace event {
inline constexpr const char* kCommandStarted = "COMMAND_STARTED";
inline constexpr const char* kCommandExited = "COMMAND_EXITED";
inline constexpr const char* kCommandStopped = "COMMAND_STOPPED";
inline constexpr const char* kCommandFailed = "COMMAND_FAILED";
inline constexpr const char* kCommandWaiting = "COMMAND_WAITING";
}  // namespace event

struct AlertSettings {
  std::array<bool, kAlarmCount> Notice{true, true, true, true, true, true, true};
  std::array<std::int64_t, kAlarmCount> DelayMs{};
  std::string Program;  // empty: no command
  std::vector<std::string> Arguments;
  std::vector<std::string> CommandEvents;  // the events (raised or cleared names) that start it
  std::int64_t CommandDelayMs = 0;

  AlertSettings();
  friend bool operator==(const AlertSettings&, const AlertSettings&) = default;
};

// The longest delay a setting may take (one hour); longer values are no setting.
inline constexpr std::int64_t kMaxDelayMs = 3'600'000;

// True for the raised and cleared events of the alarms: the events a command may be chosen for.
bool IsAlarmEvent(std::string_view event);

enum class TrayState : std::uint8_t {
  kNoLink,     // no device chosen, not answered yet, or the link lost
  kGood,       // link and mains good
  kOnBattery,  // on battery or no mains, no other alarm
  kAlarm,      // battery low, overload, battery missing or load disconnected
};

struct Notice {
  Alarm Which = Alarm::kMainsLost;
  bool Cleared = false;
  std::string Title;
  std::string Text;
};

struct CommandRun {
  std::string Event;   // the event it runs for (UPS_EVENT)
  EventRecord Record;  // the record that started it (time, port, address, text, readings)
  std::string Program;
  std::vector<std::string> Arguments;
};

// The variables the command finds in its environment: UPS_EVENT, UPS_TEXT, UPS_PORT, UPS_ADDRESS,
// UPS_TIME_UTC (2026-12-16T15:48:31.123Z) and the readings UPS_BATTERY_V, UPS_SUPPLY_V,
// UPS_CURRENT_A, UPS_CHARGE_PCT, UPS_TEMPERATURE_C, UPS_STATUS_BITS (0x49), numbers with a point
// whatever the locale; a reading not known (no reply yet, no sensor) is an empty value.
std::vector<std::pair<std::string, std::string>> CommandEnvironment(const CommandRun& run);

// What the rules ask of the program.
class AlertEffects {
 public:
  virtual ~AlertEffects() = default;
  virtual void Notify(const Notice& notice) = 0;
  // Start the user's command now (the kind is free); CommandStarted/Ended/Failed follow.
  virtual void StartCommand(const CommandRun& run) = 0;
  // A record for the journal.
  virtual void Journal(const EventRecord& record) = 0;
  // The tray's state or its words or readings changed.
  virtual void StateChanged() = 0;
};

class AlertRules {
 public:
  // `clock` and `effects` must outlive the rules.
  AlertRules(JournalClock& clock, AlertEffects& effects) : clock_(clock), effects_(effects) {}

  void SetSettings(const AlertSettings& settings);
  const AlertSettings& Settings() const { return settings_; }

  // A record the journal made. An alarm's delay counts from the record's time: a record handed
  // on a little after the reply that showed the change waits only the rest of the delay.
  void Seen(const EventRecord& record);
  // The delays that ran out. Call it at NextDueMs (or more often).
  void Tick();
  // The steady time at which the next delay runs out; none while nothing waits.
  std::optional<std::int64_t> NextDueMs() const;
  // "Проверить": `program` once for a test event, whatever events the command is chosen for.
  void TestCommand(const std::string& program, const std::vector<std::string>& arguments);

  // The program's command runner tells back.
  void CommandStarted(const std::string& event, std::int64_t pid);
  void CommandExited(const std::string& event, int exitCode, bool crashed = false);
  void CommandStopped(const std::string& event, std::int64_t afterMs);
  void CommandFailed(const std::string& event, const std::string& reason);

  TrayState State() const;
  // The state in words: "работа от АКБ", "АКБ разряжена, перегрузка", "устройство не выбрано".
  std::string StateWords() const;
  const std::optional<EventReadings>& Readings() const { return readings_; }
  bool Standing(Alarm alarm) const { return alarms_[static_cast<std::size_t>(alarm)].Active; }

 private:
  struct AlarmState {
    bool Active = false;
    bool Announced = false;           // its notice went out: its clearing gets one too
    std::optional<std::int64_t> Due;  // its notice is due then
    EventRecord Record;               // the record that raised it
  };
  struct PendingCommand {
    std::string Event;
    EventRecord Record;
    std::int64_t DueMs = 0;
    std::optional<std::size_t> Alarm;  // cancelled when this alarm turns the other way
    bool Raised = false;
  };

  void Reset();
  void Turn(std::size_t alarm, bool active, const EventRecord& record);
  void Announce(std::size_t alarm, bool cleared, const EventRecord& record);
  void QueueCommand(const std::string& event, const EventRecord& record,
                    std::optional<std::size_t> alarm, bool raised, std::int64_t sinceMs);
  // The steady time of a record's moment: now less its age (never in the future).
  std::int64_t SteadyAt(const EventRecord& record);
  void RunOrWait(const CommandRun& run);
  void Ended(const std::string& event);
  void Note(const char* name, std::string text, std::string detail, const EventRecord& about);

  JournalClock& clock_;
  AlertEffects& effects_;
  AlertSettings settings_;
  std::array<AlarmState, kAlarmCount> alarms_{};
  bool chosen_ = false;    // a device is chosen
  bool answered_ = false;  // it answered since it was chosen
  std::optional<EventReadings> readings_;
  std::vector<PendingCommand> pending_;
  std::map<std::string, CommandRun> running_;  // the kinds whose command runs
  std::map<std::string, CommandRun> waiting_;  // one waiting run per kind (the latest)
};

}  // namespace zornik
