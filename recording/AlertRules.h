// The alert rules, raised from the device's news (every accepted reply's lamps, the load, the
// link watch's turns): which alarms stand, when a desktop notice is due (each alarm waits its
// delay on the steady clock from the moment of the reply that showed it, and one that clears
// within it raises nothing), the tray's state, the rows of the command table handed to the command
// queue after their delay, the repeated on-battery notice, and the shutdown of this PC (armed by
// its reasons while on battery, counted down, cancelled, run once per outage). The battery's
// "discharged" lamp is an alarm only on battery: the device keeps it for minutes on mains. The
// same device chosen again keeps what stands and waits; another device ends it. Plain rules on
// one thread; the program's windows, tray and processes only carry out what they are told.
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
#include "recording/AlertEffects.h"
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

// A row of the command table: a program run with its arguments (never through a shell) when
// `Event` (an alarm's raised or cleared event) has stood `DelayMs`.
struct CommandSetting {
  std::string Event;
  std::string Program;
  std::vector<std::string> Arguments;
  std::int64_t DelayMs = 0;
  std::int64_t LimitMs = 30'000;  // TERM after this long, KILL 10 s later; 0: no limit
  friend bool operator==(const CommandSetting&, const CommandSetting&) = default;
};

// The shutdown of this PC: armed by the first reason that holds while the unit is on battery, then
// a countdown the user may cancel, then the program, once per outage, never killed.
struct ShutdownSettings {
  bool Enabled = false;
  std::int64_t OnBatteryMs = 0;  // on battery this long (0: not a reason)
  bool OnBatteryLow = true;      // on battery and the device says its battery is low
  int BelowChargePct = 0;        // on battery and the charge below this (0: not a reason)
  // The link lost this long while the last state was on battery (0: not a reason).
  std::int64_t LinkLostMs = 60'000;
  std::int64_t CountdownMs = 60'000;  // from armed to the program
  // After a start of the monitor the charge reasons (low, below P) arm only once a reply has shown
  // at least this charge, so a PC started again on a flat battery is not shut down at once.
  int RearmChargePct = 20;
  std::string Program;  // empty: the system's own (systemctl poweroff, shutdown /s /t 0)
  std::vector<std::string> Arguments;
  // The units whose outage shuts this PC down, by address; empty: the chosen unit.
  std::vector<std::uint8_t> Units;
  friend bool operator==(const ShutdownSettings&, const ShutdownSettings&) = default;
};

struct AlertSettings {
  std::array<bool, kAlarmCount> Notice{true, true, true, true, true, true, true};
  std::array<std::int64_t, kAlarmCount> DelayMs{};
  std::vector<CommandSetting> Commands;
  // While on battery, the notice again this often, with the charge and the time (0: never).
  std::int64_t RepeatOnBatteryMs = 0;
  ShutdownSettings Shutdown;

  AlertSettings();
  friend bool operator==(const AlertSettings&, const AlertSettings&) = default;
};

// The most rows in the command table and arguments of one program.
inline constexpr std::size_t kMaxCommands = 64;
inline constexpr std::size_t kMaxArguments = 64;

// The longest delay a setting may take (one hour); longer values are no setting.
inline constexpr std::int64_t kMaxDelayMs = 3'600'000;
// The longest command limit and shutdown time a setting may take (a day).
inline constexpr std::int64_t kMaxLimitMs = 86'400'000;

// True for the raised and cleared events of the alarms: the events a command may be chosen for.
bool IsAlarmEvent(std::string_view event);

enum class TrayState : std::uint8_t {
  kNoLink,     // no device chosen, not answered yet, or the link lost
  kGood,       // link and mains good
  kOnBattery,  // on battery or no mains, no other alarm
  kAlarm,      // battery low, overload, battery missing or load disconnected
};

// The shutdown as the tray, the title and the window show it.
struct ShutdownView {
  bool Armed = false;
  std::int64_t LeftMs = 0;  // until the program runs
  std::string Reason;    // "АКБ разряжена", "работа от АКБ 10 мин", ...
  bool Started = false;  // the program ran in this outage
};

class AlertRules : public NewsReader {
 public:
  // `clock`, `effects`, `commands` and `journal` must outlive the rules.
  AlertRules(JournalClock& clock, AlertEffects& effects, CommandQueue& commands, EventSink& journal)
      : clock_(clock), effects_(effects), commands_(commands), journal_(journal) {}

  // Waiting and delayed runs whose row is gone or changed are dropped (journaled).
  void SetSettings(const AlertSettings& settings);
  const AlertSettings& Settings() const { return settings_; }
  // The system's own shutdown program, used while the settings name none.
  void SetSystemShutdown(std::string program, std::vector<std::string> arguments);

  // The program starts: nothing chosen, nothing standing, the shutdown's charge guard on.
  void Start();
  // The program ends: a countdown is cancelled, the delayed runs dropped and the queue stopped
  // (runs left running), all journaled; the notices shown are closed.
  void Stop();
  // The news, in order: the choice, the replies' lamps and the load, the link's turns.
  void Heard(const News& news) override;
  // The delays that ran out by now. Call it at NextDueMs (or more often).
  void Tick();
  void Tick(std::int64_t steadyMs, std::int64_t utcMs) override;
  // The steady time at which the next delay runs out; none while nothing waits.
  std::optional<std::int64_t> NextDueMs() const;
  // "Проверить": `program` once for a test event, whatever events it is chosen for.
  void TestCommand(const std::string& program, const std::vector<std::string>& arguments,
                   std::int64_t limitMs = 30'000);
  // The user cancels the shutdown's countdown: nothing more for this outage (journaled).
  void CancelShutdown();

  // The unit these rules are about: a watched unit's (`address` not 0) command queues are its own
  // ("5:MAINS_LOST"), so its runs neither wait for nor drop another unit's; the chosen unit's
  // (address 0) keep the plain names. `name` is the unit's name in its runs (UPS_NAME).
  void SetUnit(std::uint8_t address, std::string name);

  TrayState State() const;
  // A device is chosen and watched (no scan since).
  bool Chosen() const { return chosen_; }
  // The state in words: "работа от АКБ", "АКБ разряжена, перегрузка", "не наблюдается",
  // with the shutdown's countdown when it runs.
  std::string StateWords() const;
  const std::optional<EventReadings>& Readings() const { return readings_; }
  bool Standing(Alarm alarm) const { return alarms_[static_cast<std::size_t>(alarm)].Active; }
  ShutdownView Shutdown() const;

 private:
  struct AlarmState {
    bool Active = false;
    bool Announced = false;           // its notice went out: its clearing gets one too
    std::optional<std::int64_t> Due;  // its notice is due then
    EventRecord Record;               // what raised it
  };
  struct PendingCommand {
    CommandSetting Row;
    std::size_t Alarm = 0;  // cancelled when this alarm turns the other way
    bool Raised = false;
    EventRecord Record;
    std::int64_t DueMs = 0;
  };
  enum class Outage : std::uint8_t { kNone, kArmed, kCancelled, kStarted };

  void Forget(const std::string& why);
  void Turn(std::size_t alarm, bool active, const News& news);
  void Announce(std::size_t alarm, bool cleared, const EventRecord& record);
  void TickAt(std::int64_t now);
  EventRecord About(std::int64_t utcMs, const char* event, std::string text) const;
  void Journal(const char* event, std::string text, std::string detail, std::int64_t utcMs);
  bool OnBattery() const;
  void ShutdownCheck(std::int64_t now, std::int64_t utcMs);
  void ShutdownArm(std::int64_t now, std::int64_t utcMs, std::string reason);
  void ShutdownCancel(std::int64_t utcMs, std::string why);
  void Countdown(std::int64_t now);
  void ShutdownNotice(std::string title, std::string text, bool cleared, bool cancel);
  std::string Charge() const;
  std::string QueueOf(std::size_t alarm) const;
  bool Own(const std::string& queue) const;
  // A run of these rules, with the unit's name.
  CommandRun Run(std::string queue, std::string event, EventRecord record, std::string program,
                 std::vector<std::string> arguments, std::int64_t limitMs) const;
  bool ShutdownFollowed() const;

  JournalClock& clock_;
  AlertEffects& effects_;
  CommandQueue& commands_;
  EventSink& journal_;
  AlertSettings settings_;
  std::string systemShutdown_;
  std::vector<std::string> systemShutdownArguments_;
  std::array<AlarmState, kAlarmCount> alarms_{};
  bool chosen_ = false;    // a device is chosen and watched (no scan since)
  bool answered_ = false;  // it answered since it was chosen
  std::string port_;       // the device chosen last
  int address_ = 0;
  std::optional<EventReadings> readings_;
  std::vector<PendingCommand> pending_;

  // The outage as the shutdown and the repeated notice see it.
  std::optional<std::int64_t> onBatterySince_;  // steady time of the first reply on battery
  std::optional<std::int64_t> nextRepeat_;      // the repeated on-battery notice
  bool lastOnBattery_ = false;                  // the last reply said on battery
  std::optional<std::int64_t> linkLostSince_;
  bool chargeGuard_ = true;  // the charge reasons wait for a charge of RearmChargePct
  Outage outage_ = Outage::kNone;
  std::int64_t shutdownAt_ = 0;  // steady time the program runs
  std::optional<std::int64_t> nextCountdown_;
  std::string shutdownReason_;
  std::uint8_t unit_ = 0;  // SetUnit: a watched unit's address; 0: the chosen unit's rules
  std::string queuePrefix_;
  std::string unitName_;
};

}  // namespace zornik
