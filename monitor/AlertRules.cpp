#include "monitor/AlertRules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "journal/EventCsv.h"
#include "protocol/DeviceState.h"

namespace zornik {

namespace {

std::string Fixed(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// The status bit that shows each alarm in a STATE record, and whether a set bit means the alarm.
struct AlarmBit {
  std::uint8_t Bit;
  bool SetMeansAlarm;
};
constexpr std::array<std::optional<AlarmBit>, kAlarmCount> kAlarmBits{{
    AlarmBit{kBitMains, false}, AlarmBit{kBitOnBattery, true}, AlarmBit{kBitDischarged, true},
    AlarmBit{kBitOverload, true}, AlarmBit{kBitBatteryAbsent, true},
    std::nullopt,  // the load state is no status bit
    std::nullopt,  // the link
}};

constexpr std::size_t kLink = static_cast<std::size_t>(Alarm::kLinkLost);

// "COM1, адрес 1; АКБ 24.75 В, заряд 60 %"
std::string About(const EventRecord& record) {
  std::string text = record.Port;
  if (record.Address != 0) {
    text += ", адрес " + std::to_string(record.Address);
  }
  if (record.Readings) {
    text += "; АКБ " + Fixed(record.Readings->BatteryV, 2) + " В, заряд " +
            Fixed(record.Readings->ChargePct, 0) + " %";
  }
  return text;
}

}  // namespace

AlertSettings::AlertSettings() {
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    DelayMs[i] = kAlarms[i].DefaultDelayMs;
  }
}

bool IsAlarmEvent(std::string_view event) {
  return std::any_of(kAlarms.begin(), kAlarms.end(), [event](const AlarmInfo& a) {
    return event == a.Raised || event == a.Cleared;
  });
}

void AlertRules::SetSettings(const AlertSettings& settings) {
  settings_ = settings;
  // A notice switched off is no longer due; one switched on waits for the alarm's next turn.
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    if (!settings_.Notice[i]) {
      alarms_[i].Due.reset();
    }
  }
  std::erase_if(pending_, [this](const PendingCommand& p) {
    return settings_.Program.empty() ||
           std::find(settings_.CommandEvents.begin(), settings_.CommandEvents.end(), p.Event) ==
               settings_.CommandEvents.end();
  });
}

void AlertRules::Reset() {
  for (AlarmState& a : alarms_) {
    a = AlarmState{};
  }
  std::erase_if(pending_, [](const PendingCommand& p) { return p.Alarm.has_value(); });
  answered_ = false;
}

void AlertRules::Seen(const EventRecord& record) {
  if (record.Event.rfind("COMMAND_", 0) == 0) {
    return;  // the rules' own records: their readings are those of an older event
  }
  if (record.Readings) {
    readings_ = record.Readings;
  }
  const std::string& name = record.Event;
  if (name == event::kStart || name == event::kStop) {
    Reset();
    chosen_ = false;
    readings_.reset();
    if (name == event::kStop) {
      pending_.clear();
      waiting_.clear();
    }
    effects_.StateChanged();
    return;
  }
  if (name == event::kDeviceChosen) {
    // Another device (or the same one chosen anew): its alarms begin from its first reply.
    Reset();
    chosen_ = true;
    readings_.reset();
    effects_.StateChanged();
    return;
  }
  if (name == event::kState) {
    answered_ = true;
    if (record.Readings) {
      for (std::size_t i = 0; i < kAlarmCount; ++i) {
        if (kAlarmBits[i]) {
          const bool set = (record.Readings->StatusBits & kAlarmBits[i]->Bit) != 0;
          Turn(i, set == kAlarmBits[i]->SetMeansAlarm, record);
        }
      }
    }
    effects_.StateChanged();
    return;
  }
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    if (name == kAlarms[i].Raised || name == kAlarms[i].Cleared) {
      const bool raised = name == kAlarms[i].Raised;
      Turn(i, raised, record);
      if (i == kLink && !raised) {
        answered_ = true;
      }
      effects_.StateChanged();
      return;
    }
  }
  if (record.Readings) {
    effects_.StateChanged();  // new readings for the tooltip
  }
}

void AlertRules::Turn(std::size_t alarm, bool active, const EventRecord& record) {
  AlarmState& a = alarms_[alarm];
  if (a.Active == active) {
    return;  // a repeat (a flapping bit's minute count, a STATE that agrees)
  }
  a.Active = active;
  const std::int64_t at = SteadyAt(record);
  // The other way round within its delay: the command waiting for this alarm's other turn is
  // not run.
  std::erase_if(pending_, [alarm, active](const PendingCommand& p) {
    return p.Alarm == alarm && p.Raised != active;
  });
  const std::string turned = active ? kAlarms[alarm].Raised : kAlarms[alarm].Cleared;
  if (active) {
    a.Record = record;
    a.Record.Event = turned;
    if (settings_.Notice[alarm]) {
      a.Due = at + settings_.DelayMs[alarm];
    }
  } else {
    // Cleared within its delay: nothing was raised, so nothing is cleared.
    a.Due.reset();
    if (a.Announced) {
      a.Announced = false;
      EventRecord cleared = record;
      cleared.Event = turned;
      Announce(alarm, true, cleared);
    }
  }
  if (!settings_.Program.empty() &&
      std::find(settings_.CommandEvents.begin(), settings_.CommandEvents.end(), turned) !=
          settings_.CommandEvents.end()) {
    EventRecord about = record;
    about.Event = turned;
    about.Text = active ? kAlarms[alarm].RaisedTitle : kAlarms[alarm].ClearedTitle;
    QueueCommand(turned, about, alarm, active, at);
  }
  Tick();
}

void AlertRules::Announce(std::size_t alarm, bool cleared, const EventRecord& record) {
  Notice notice;
  notice.Which = static_cast<Alarm>(alarm);
  notice.Cleared = cleared;
  notice.Title = cleared ? kAlarms[alarm].ClearedTitle : kAlarms[alarm].RaisedTitle;
  notice.Text = About(record);
  effects_.Notify(notice);
}

std::int64_t AlertRules::SteadyAt(const EventRecord& record) {
  const std::int64_t now = clock_.SteadyMs();
  const std::int64_t age = clock_.UtcMs() - record.UtcMs;
  // A wall clock set back, or a record older than any delay (a bad time): counted from now.
  if (age <= 0 || age > kMaxDelayMs) {
    return now;
  }
  return now - age;
}

std::optional<std::int64_t> AlertRules::NextDueMs() const {
  std::optional<std::int64_t> next;
  const auto sooner = [&next](std::int64_t due) {
    if (!next || due < *next) {
      next = due;
    }
  };
  for (const AlarmState& a : alarms_) {
    if (a.Due) {
      sooner(*a.Due);
    }
  }
  for (const PendingCommand& p : pending_) {
    sooner(p.DueMs);
  }
  return next;
}

void AlertRules::QueueCommand(const std::string& event, const EventRecord& record,
                              std::optional<std::size_t> alarm, bool raised, std::int64_t sinceMs) {
  PendingCommand p;
  p.Event = event;
  p.Record = record;
  p.DueMs = sinceMs + settings_.CommandDelayMs;
  p.Alarm = alarm;
  p.Raised = raised;
  pending_.push_back(std::move(p));
}

void AlertRules::Tick() {
  const std::int64_t now = clock_.SteadyMs();
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    AlarmState& a = alarms_[i];
    if (a.Due && now >= *a.Due) {
      a.Due.reset();
      a.Announced = true;
      Announce(i, false, a.Record);
    }
  }
  // In the order they were queued: the due ones leave the list before they run.
  std::vector<PendingCommand> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now >= it->DueMs) {
      due.push_back(std::move(*it));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (PendingCommand& p : due) {
    RunOrWait(CommandRun{p.Event, std::move(p.Record), settings_.Program, settings_.Arguments});
  }
}

void AlertRules::TestCommand(const std::string& program,
                             const std::vector<std::string>& arguments) {
  if (program.empty()) {
    return;
  }
  EventRecord record;
  record.UtcMs = clock_.UtcMs();
  record.OffsetMinutes = clock_.OffsetMinutes(record.UtcMs);
  record.Event = kTestEvent;
  record.Text = "Проверка команды";
  record.Readings = readings_;
  RunOrWait(CommandRun{kTestEvent, std::move(record), program, arguments});
}

void AlertRules::RunOrWait(const CommandRun& run) {
  if (running_.count(run.Event) != 0) {
    const bool replaces = waiting_.count(run.Event) != 0;
    waiting_[run.Event] = run;
    Note(event::kCommandWaiting, "Команда ждёт завершения предыдущей",
         "по событию " + run.Event + " ещё работает команда" +
             (replaces ? "; ждавшая до неё не будет запущена" : ""),
         run.Record);
    return;
  }
  running_[run.Event] = run;
  effects_.StartCommand(run);
}

void AlertRules::Note(const char* name, std::string text, std::string detail,
                      const EventRecord& about) {
  EventRecord record;
  record.UtcMs = clock_.UtcMs();
  record.OffsetMinutes = clock_.OffsetMinutes(record.UtcMs);
  record.Port = about.Port;
  record.Address = about.Address;
  record.Event = name;
  record.Text = std::move(text);
  record.Detail = std::move(detail);
  record.Readings = about.Readings;
  effects_.Journal(record);
}

void AlertRules::CommandStarted(const std::string& event, std::int64_t pid) {
  const auto it = running_.find(event);
  if (it == running_.end()) {
    return;
  }
  Note(event::kCommandStarted, "Команда запущена",
       it->second.Program + " по событию " + event + ", процесс " + std::to_string(pid),
       it->second.Record);
}

void AlertRules::CommandExited(const std::string& event, int exitCode, bool crashed) {
  const auto it = running_.find(event);
  if (it == running_.end()) {
    return;
  }
  Note(event::kCommandExited, "Команда завершилась",
       "по событию " + event +
           (crashed ? std::string(", аварийно") : ", код завершения " + std::to_string(exitCode)),
       it->second.Record);
  Ended(event);
}

void AlertRules::CommandStopped(const std::string& event, std::int64_t afterMs) {
  const auto it = running_.find(event);
  if (it == running_.end()) {
    return;
  }
  Note(event::kCommandStopped, "Команда остановлена",
       "по событию " + event + ": не завершилась за " + Fixed(afterMs / 1000.0, 0) + " с",
       it->second.Record);
  Ended(event);
}

void AlertRules::CommandFailed(const std::string& event, const std::string& reason) {
  const auto it = running_.find(event);
  if (it == running_.end()) {
    return;
  }
  Note(event::kCommandFailed, "Команда не запустилась",
       it->second.Program + " по событию " + event + ": " + reason, it->second.Record);
  Ended(event);
}

void AlertRules::Ended(const std::string& event) {
  running_.erase(event);
  const auto next = waiting_.find(event);
  if (next != waiting_.end()) {
    CommandRun run = std::move(next->second);
    waiting_.erase(next);
    RunOrWait(run);
  }
}

std::vector<std::pair<std::string, std::string>> CommandEnvironment(const CommandRun& run) {
  const EventRecord& r = run.Record;
  // The shortest text that reads back as the same float, with a point.
  const auto number = [](float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  };
  std::vector<std::pair<std::string, std::string>> env{
      {"UPS_EVENT", run.Event},
      {"UPS_TEXT", r.Text},
      {"UPS_PORT", r.Port},
      {"UPS_ADDRESS", r.Address != 0 ? std::to_string(r.Address) : std::string()},
      {"UPS_TIME_UTC", FormatUtc(r.UtcMs)},
  };
  const std::optional<EventReadings>& v = r.Readings;
  char bits[8];
  std::snprintf(bits, sizeof bits, "0x%02x", v ? v->StatusBits : 0U);
  env.emplace_back("UPS_BATTERY_V", v ? number(v->BatteryV) : "");
  env.emplace_back("UPS_SUPPLY_V", v ? number(v->SupplyV) : "");
  env.emplace_back("UPS_CURRENT_A", v ? number(v->CurrentA) : "");
  env.emplace_back("UPS_CHARGE_PCT", v ? number(v->ChargePct) : "");
  env.emplace_back("UPS_TEMPERATURE_C", v && v->TemperatureC ? number(*v->TemperatureC) : "");
  env.emplace_back("UPS_STATUS_BITS", v ? std::string(bits) : "");
  return env;
}

TrayState AlertRules::State() const {
  if (!chosen_ || !answered_ || alarms_[kLink].Active) {
    return TrayState::kNoLink;
  }
  for (Alarm a :
       {Alarm::kBatteryLow, Alarm::kOverload, Alarm::kBatteryMissing, Alarm::kLoadDisconnected}) {
    if (Standing(a)) {
      return TrayState::kAlarm;
    }
  }
  if (Standing(Alarm::kOnBattery) || Standing(Alarm::kMainsLost)) {
    return TrayState::kOnBattery;
  }
  return TrayState::kGood;
}

std::string AlertRules::StateWords() const {
  if (!chosen_) {
    return "устройство не выбрано";
  }
  if (alarms_[kLink].Active) {
    return kAlarms[kLink].Words;
  }
  if (!answered_) {
    return "ожидание ответа устройства";
  }
  std::string words;
  // The alarms first, then the supply.
  for (Alarm a : {Alarm::kBatteryLow, Alarm::kOverload, Alarm::kBatteryMissing,
                  Alarm::kLoadDisconnected, Alarm::kOnBattery, Alarm::kMainsLost}) {
    if (a == Alarm::kMainsLost && Standing(Alarm::kOnBattery)) {
      continue;  // on battery says it
    }
    if (Standing(a)) {
      words +=
          (words.empty() ? "" : ", ") + std::string(kAlarms[static_cast<std::size_t>(a)].Words);
    }
  }
  return words.empty() ? "сеть и связь в норме" : words;
}

}  // namespace zornik
