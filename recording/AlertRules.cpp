#include "recording/AlertRules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "monitor/Controls.h"
#include "protocol/DeviceState.h"
#include "recording/EventRecorder.h"

namespace zornik {

namespace {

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
std::string AboutText(const EventRecord& record) {
  std::string text = record.Port;
  if (record.Address != 0) {
    text += ", адрес " + std::to_string(record.Address);
  }
  if (record.Readings) {
    text += "; АКБ " + FixedText(record.Readings->BatteryV, 2) + " В, заряд " +
            FixedText(record.Readings->ChargePct, 0) + " %";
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

void AlertRules::Start() {
  Reset();
  chosen_ = false;
  readings_.reset();
  effects_.StateChanged();
}

void AlertRules::Stop() {
  Reset();
  chosen_ = false;
  readings_.reset();
  pending_.clear();
  commands_.DropWaiting();
  effects_.StateChanged();
}

void AlertRules::Heard(const News& news) {
  switch (news.What) {
    case NewsKind::kDeviceChosen:
      // Another device (or the same one chosen anew): its alarms begin from its first reply.
      Reset();
      chosen_ = true;
      port_ = PortName(news.Port);
      address_ = news.Address;
      readings_.reset();
      effects_.StateChanged();
      return;
    case NewsKind::kRegisters:
      if (!chosen_) {
        return;
      }
      answered_ = true;
      readings_ = ReadingsOf(news.State);
      for (std::size_t i = 0; i < kAlarmCount; ++i) {
        if (kAlarmBits[i]) {
          const bool set = (news.State.StatusBits & kAlarmBits[i]->Bit) != 0;
          Turn(i, set == kAlarmBits[i]->SetMeansAlarm, news);
        }
      }
      effects_.StateChanged();  // the state, or new readings for the tooltip
      return;
    case NewsKind::kStatus:
      if (!chosen_) {
        return;
      }
      answered_ = true;
      Turn(static_cast<std::size_t>(Alarm::kLoadDisconnected),
           (news.StatusByte & kStatusLoadConnected) == 0, news);
      effects_.StateChanged();
      return;
    case NewsKind::kLinkLost:
    case NewsKind::kLinkBack:
      if (!chosen_) {
        return;
      }
      Turn(kLink, news.What == NewsKind::kLinkLost, news);
      effects_.StateChanged();
      return;
    case NewsKind::kScanStarted:
    case NewsKind::kLineLost:
    case NewsKind::kSettingWritten:
      return;
  }
}

EventRecord AlertRules::About(const News& news, const char* event, const char* text) const {
  EventRecord record;
  record.UtcMs = news.UtcMs;
  record.OffsetMinutes = clock_.OffsetMinutes(record.UtcMs);
  record.Port = port_;
  record.Address = address_;
  record.Event = event;
  record.Text = text;
  record.Readings = readings_;
  return record;
}

void AlertRules::Turn(std::size_t alarm, bool active, const News& news) {
  AlarmState& a = alarms_[alarm];
  if (a.Active == active) {
    return;  // a reply that agrees
  }
  a.Active = active;
  // A reply is heard a little after it came; its delays count from when it came.
  const std::int64_t at = std::min(news.SteadyMs, clock_.SteadyMs());
  // The other way round within its delay: the command waiting for this alarm's other turn is
  // not run.
  std::erase_if(pending_, [alarm, active](const PendingCommand& p) {
    return p.Alarm == alarm && p.Raised != active;
  });
  const AlarmInfo& info = kAlarms[alarm];
  const char* turned = active ? info.Raised : info.Cleared;
  const EventRecord record = About(news, turned, active ? info.RaisedTitle : info.ClearedTitle);
  if (active) {
    a.Record = record;
    if (settings_.Notice[alarm]) {
      a.Due = at + settings_.DelayMs[alarm];
    }
  } else {
    // Cleared within its delay: nothing was raised, so nothing is cleared.
    a.Due.reset();
    if (a.Announced) {
      a.Announced = false;
      Announce(alarm, true, record);
    }
  }
  if (!settings_.Program.empty() &&
      std::find(settings_.CommandEvents.begin(), settings_.CommandEvents.end(), turned) !=
          settings_.CommandEvents.end()) {
    PendingCommand p;
    p.Event = turned;
    p.Record = record;
    p.DueMs = at + settings_.CommandDelayMs;
    p.Alarm = alarm;
    p.Raised = active;
    pending_.push_back(std::move(p));
  }
  TickAt(clock_.SteadyMs());
}

void AlertRules::Announce(std::size_t alarm, bool cleared, const EventRecord& record) {
  Notice notice;
  notice.Which = static_cast<Alarm>(alarm);
  notice.Cleared = cleared;
  notice.Title = cleared ? kAlarms[alarm].ClearedTitle : kAlarms[alarm].RaisedTitle;
  notice.Text = AboutText(record);
  effects_.Notify(notice);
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

void AlertRules::Tick() {
  TickAt(clock_.SteadyMs());
}

void AlertRules::Tick(std::int64_t steadyMs, std::int64_t /*utcMs*/) {
  TickAt(steadyMs);
}

void AlertRules::TickAt(std::int64_t now) {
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
    commands_.RunOrWait(
        CommandRun{p.Event, std::move(p.Record), settings_.Program, settings_.Arguments});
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
  commands_.RunOrWait(CommandRun{kTestEvent, std::move(record), program, arguments});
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
