// The alert rules, raised from the device's news (every accepted reply's lamps, the load, the
// link watch's turns): which alarms stand, when a desktop notice is due (each alarm waits its
// delay on the steady clock from the moment of the reply that showed it, and one that clears
// within it raises nothing), the tray's state, and the user's command on chosen events, handed to
// the command queue after its delay. Plain rules on one thread; the program's windows, tray and
// processes only carry out what they are told.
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

#include "journal/EventNames.h"
#include "journal/EventRecord.h"
#include "recording/CommandQueue.h"
#include "recording/JournalClock.h"
#include "recording/NewsLine.h"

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

// What the rules ask of the program.
class AlertEffects {
 public:
  virtual ~AlertEffects() = default;
  virtual void Notify(const Notice& notice) = 0;
  // The tray's state or its words or readings changed.
  virtual void StateChanged() = 0;
};

class AlertRules : public NewsReader {
 public:
  // `clock`, `effects` and `commands` must outlive the rules.
  AlertRules(JournalClock& clock, AlertEffects& effects, CommandQueue& commands)
      : clock_(clock), effects_(effects), commands_(commands) {}

  void SetSettings(const AlertSettings& settings);
  const AlertSettings& Settings() const { return settings_; }

  // The program starts: nothing chosen, nothing standing.
  void Start();
  // The program ends: nothing waits any more.
  void Stop();
  // The news, in order: the choice, the replies' lamps and the load, the link's turns.
  void Heard(const News& news) override;
  // The delays that ran out by now. Call it at NextDueMs (or more often).
  void Tick();
  void Tick(std::int64_t steadyMs, std::int64_t utcMs) override;
  // The steady time at which the next delay runs out; none while nothing waits.
  std::optional<std::int64_t> NextDueMs() const;
  // "Проверить": `program` once for a test event, whatever events the command is chosen for.
  void TestCommand(const std::string& program, const std::vector<std::string>& arguments);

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
    EventRecord Record;               // what raised it
  };
  struct PendingCommand {
    std::string Event;
    EventRecord Record;
    std::int64_t DueMs = 0;
    std::optional<std::size_t> Alarm;  // cancelled when this alarm turns the other way
    bool Raised = false;
  };

  void Reset();
  void Turn(std::size_t alarm, bool active, const News& news);
  void Announce(std::size_t alarm, bool cleared, const EventRecord& record);
  void TickAt(std::int64_t now);
  EventRecord About(const News& news, const char* event, const char* text) const;

  JournalClock& clock_;
  AlertEffects& effects_;
  CommandQueue& commands_;
  AlertSettings settings_;
  std::array<AlarmState, kAlarmCount> alarms_{};
  bool chosen_ = false;    // a device is chosen
  bool answered_ = false;  // it answered since it was chosen
  std::string port_;       // the chosen device
  int address_ = 0;
  std::optional<EventReadings> readings_;
  std::vector<PendingCommand> pending_;
};

}  // namespace zornik
