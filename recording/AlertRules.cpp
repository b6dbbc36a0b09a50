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

void AlertRules::SetSystemShutdown(std::string program, std::vector<std::string> arguments) {
  systemShutdown_ = std::move(program);
  systemShutdownArguments_ = std::move(arguments);
}

void AlertRules::SetSettings(const AlertSettings& settings) {
  settings_ = settings;
  // A notice switched off is no longer due; one switched on waits for the alarm's next turn.
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    if (!settings_.Notice[i]) {
      alarms_[i].Due.reset();
    }
  }
  const auto kept = [this](const std::string& event, const std::string& program,
                           const std::vector<std::string>& arguments) {
    return std::any_of(
        settings_.Commands.begin(), settings_.Commands.end(), [&](const CommandSetting& row) {
          return row.Event == event && row.Program == program && row.Arguments == arguments;
        });
  };
  const std::string why = "настройки команд изменены";
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (std::find(settings_.Commands.begin(), settings_.Commands.end(), it->Row) !=
        settings_.Commands.end()) {
      ++it;
      continue;
    }
    commands_.Dropped(Run(QueueOf(it->Alarm), it->Row.Event, it->Record, it->Row.Program,
                          it->Row.Arguments, it->Row.LimitMs),
                      why);
    it = pending_.erase(it);
  }
  commands_.DropWaitingUnless(
      [this, &kept](const CommandRun& run) {
        return run.Queue == kShutdownQueue || run.Queue == kTestEvent || !Own(run.Queue) ||
               kept(run.Event, run.Program, run.Arguments);
      },
      why);
  if (!ShutdownFollowed() && outage_ == Outage::kArmed) {
    ShutdownCancel(clock_.UtcMs(), "выключение отключено в настройках");
    outage_ = Outage::kCancelled;
  }
  if (!settings_.RepeatOnBatteryMs) {
    nextRepeat_.reset();
  }
  TickAt(clock_.SteadyMs());
}

// Another device, or the program's start or end: its alarms, delayed runs and outage are gone.
void AlertRules::Forget(const std::string& why) {
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    if (alarms_[i].Announced) {
      Notice close;
      close.Key = kAlarms[i].Raised;
      close.Close = true;
      effects_.Notify(close);
    }
    alarms_[i] = AlarmState{};
  }
  for (const PendingCommand& p : pending_) {
    commands_.Dropped(
        Run(QueueOf(p.Alarm), p.Row.Event, p.Record, p.Row.Program, p.Row.Arguments, p.Row.LimitMs),
        why);
  }
  pending_.clear();
  commands_.DropWaitingUnless(
      [this](const CommandRun& run) {
        return run.Queue == kShutdownQueue || run.Queue == kTestEvent || !Own(run.Queue);
      },
      why);
  if (outage_ == Outage::kArmed) {
    ShutdownCancel(clock_.UtcMs(), why);
  }
  outage_ = Outage::kNone;
  onBatterySince_.reset();
  nextRepeat_.reset();
  lastOnBattery_ = false;
  linkLostSince_.reset();
  answered_ = false;
  readings_.reset();
}

void AlertRules::Start() {
  Forget("программа запускается");
  chosen_ = false;
  port_.clear();
  address_ = 0;
  chargeGuard_ = true;
  effects_.StateChanged();
}

void AlertRules::Stop() {
  if (outage_ == Outage::kArmed) {
    ShutdownCancel(clock_.UtcMs(), "программа завершается");
    outage_ = Outage::kCancelled;
  }
  for (const PendingCommand& p : pending_) {
    commands_.Dropped(
        Run(QueueOf(p.Alarm), p.Row.Event, p.Record, p.Row.Program, p.Row.Arguments, p.Row.LimitMs),
        "программа завершается");
  }
  pending_.clear();
  commands_.Stop();
  for (AlarmState& a : alarms_) {
    a.Due.reset();  // nothing is raised after the end
  }
  nextRepeat_.reset();
  chosen_ = false;
  effects_.StateChanged();
}

void AlertRules::Heard(const News& news) {
  switch (news.What) {
    case NewsKind::kDeviceChosen: {
      const std::string port = PortName(news.Port);
      if (port != port_ || news.Address != address_) {
        // Another device: the old one's alarms, notices and runs end; its outage is not this one.
        Forget("выбрано другое устройство");
        port_ = port;
        address_ = news.Address;
      }
      // The same device chosen again keeps what stands and what waits.
      chosen_ = true;
      effects_.StateChanged();
      return;
    }
    case NewsKind::kScanStarted:
      // The scan stops the poll: nothing is watched until a device is chosen.
      chosen_ = false;
      effects_.StateChanged();
      return;
    case NewsKind::kRegisters: {
      if (!chosen_) {
        return;
      }
      answered_ = true;
      readings_ = ReadingsOf(news.State);
      const std::uint8_t bits = news.State.StatusBits;
      const bool mains = (bits & kBitMains) != 0;
      const bool onBattery = (bits & kBitOnBattery) != 0 || !mains;
      for (std::size_t i = 0; i < kAlarmCount; ++i) {
        if (kAlarmBits[i]) {
          bool active = ((bits & kAlarmBits[i]->Bit) != 0) == kAlarmBits[i]->SetMeansAlarm;
          // "Discharged" stays for minutes after the mains return: on mains it is no alarm.
          if (i == static_cast<std::size_t>(Alarm::kBatteryLow)) {
            active = active && onBattery;
          }
          Turn(i, active, news);
        }
      }
      const std::int64_t at = std::min(news.SteadyMs, clock_.SteadyMs());
      if (settings_.Shutdown.RearmChargePct <= 0 ||
          news.State.ChargePercent >= static_cast<float>(settings_.Shutdown.RearmChargePct)) {
        chargeGuard_ = false;
      }
      lastOnBattery_ = onBattery;
      if (onBattery) {
        if (!onBatterySince_) {
          onBatterySince_ = at;
          if (settings_.RepeatOnBatteryMs > 0) {
            nextRepeat_ = at + settings_.RepeatOnBatteryMs;
          }
        }
      } else {
        onBatterySince_.reset();
        nextRepeat_.reset();
        if (outage_ == Outage::kArmed) {
          ShutdownCancel(news.UtcMs, "сетевое питание восстановлено");
        }
        outage_ = Outage::kNone;  // the next outage may shut down again
      }
      ShutdownCheck(at, news.UtcMs);
      effects_.StateChanged();  // the state, or new readings for the tooltip
      return;
    }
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
      if (news.What == NewsKind::kLinkLost) {
        linkLostSince_ = std::min(news.SteadyMs, clock_.SteadyMs());
      } else {
        linkLostSince_.reset();
      }
      Turn(kLink, news.What == NewsKind::kLinkLost, news);
      ShutdownCheck(clock_.SteadyMs(), news.UtcMs);
      effects_.StateChanged();
      return;
    case NewsKind::kLineLost:
    case NewsKind::kSettingWritten:
      return;
  }
}

EventRecord AlertRules::About(std::int64_t utcMs, const char* event, std::string text) const {
  EventRecord record;
  record.UtcMs = utcMs;
  record.OffsetMinutes = clock_.OffsetMinutes(record.UtcMs);
  record.Port = port_;
  record.Address = address_;
  record.Event = event;
  record.Text = std::move(text);
  record.Readings = readings_;
  return record;
}

void AlertRules::Journal(const char* event, std::string text, std::string detail,
                         std::int64_t utcMs) {
  EventRecord record = About(utcMs, event, std::move(text));
  record.Detail = std::move(detail);
  journal_.Record(record);
}

void AlertRules::Turn(std::size_t alarm, bool active, const News& news) {
  AlarmState& a = alarms_[alarm];
  if (a.Active == active) {
    return;  // a reply that agrees
  }
  a.Active = active;
  // A reply is heard a little after it came; its delays count from when it came.
  const std::int64_t at = std::min(news.SteadyMs, clock_.SteadyMs());
  const AlarmInfo& info = kAlarms[alarm];
  const char* turned = active ? info.Raised : info.Cleared;
  const char* other = active ? info.Cleared : info.Raised;
  // The other way round within its delay: the runs delayed for the alarm's other turn do not go
  // (a flicker raises nothing), and the ones waiting in its queue are dropped.
  std::erase_if(pending_, [alarm, active](const PendingCommand& p) {
    return p.Alarm == alarm && p.Raised != active;
  });
  commands_.DropWaiting(QueueOf(alarm), other,
                        std::string("тревога сменилась обратной (") + turned + ")");
  const EventRecord record =
      About(news.UtcMs, turned, active ? info.RaisedTitle : info.ClearedTitle);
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
  for (const CommandSetting& row : settings_.Commands) {
    if (row.Event == turned && !row.Program.empty()) {
      pending_.push_back(PendingCommand{row, alarm, active, record, at + row.DelayMs});
    }
  }
  TickAt(clock_.SteadyMs());
}

void AlertRules::Announce(std::size_t alarm, bool cleared, const EventRecord& record) {
  Notice notice;
  notice.Key = kAlarms[alarm].Raised;
  notice.Cleared = cleared;
  notice.Urgent = !cleared;
  notice.Title = cleared ? kAlarms[alarm].ClearedTitle : kAlarms[alarm].RaisedTitle;
  notice.Text = AboutText(record);
  effects_.Notify(notice);
}

std::optional<std::int64_t> AlertRules::NextDueMs() const {
  std::optional<std::int64_t> next;
  const auto sooner = [&next](std::optional<std::int64_t> due) {
    if (due && (!next || *due < *next)) {
      next = due;
    }
  };
  for (const AlarmState& a : alarms_) {
    sooner(a.Due);
  }
  for (const PendingCommand& p : pending_) {
    sooner(p.DueMs);
  }
  sooner(nextRepeat_);
  if (outage_ == Outage::kArmed) {
    sooner(shutdownAt_);
    sooner(nextCountdown_);
  }
  const ShutdownSettings& sd = settings_.Shutdown;
  if (ShutdownFollowed() && outage_ == Outage::kNone && chosen_ && lastOnBattery_) {
    if (sd.OnBatteryMs > 0 && onBatterySince_) {
      sooner(*onBatterySince_ + sd.OnBatteryMs);
    }
    if (sd.LinkLostMs > 0 && linkLostSince_) {
      sooner(*linkLostSince_ + sd.LinkLostMs);
    }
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
    commands_.RunOrWait(Run(QueueOf(p.Alarm), p.Row.Event, std::move(p.Record), p.Row.Program,
                            p.Row.Arguments, p.Row.LimitMs));
  }
  const std::size_t onBattery = static_cast<std::size_t>(Alarm::kOnBattery);
  if (nextRepeat_ && now >= *nextRepeat_) {
    const std::int64_t period = std::max<std::int64_t>(settings_.RepeatOnBatteryMs, 1000);
    while (*nextRepeat_ <= now) {
      *nextRepeat_ += period;
    }
    if (alarms_[onBattery].Announced && onBatterySince_) {
      Notice notice;
      notice.Key = kAlarms[onBattery].Raised;
      notice.Urgent = true;
      notice.Title = kAlarms[onBattery].RaisedTitle;
      notice.Text = "на АКБ " +
                    FixedText(static_cast<double>(now - *onBatterySince_) / 60000.0, 0) + " мин; " +
                    AboutText(About(clock_.UtcMs(), "", ""));
      effects_.Notify(notice);
    }
  }
  ShutdownCheck(now, clock_.UtcMs());
  if (outage_ == Outage::kArmed) {
    if (now >= shutdownAt_) {
      outage_ = Outage::kStarted;
      nextCountdown_.reset();
      const std::string program =
          settings_.Shutdown.Program.empty() ? systemShutdown_ : settings_.Shutdown.Program;
      const std::vector<std::string>& arguments = settings_.Shutdown.Program.empty()
                                                      ? systemShutdownArguments_
                                                      : settings_.Shutdown.Arguments;
      const std::int64_t utc = clock_.UtcMs();
      Journal(event::kShutdownStarted, "Выключение компьютера", shutdownReason_ + "; " + program,
              utc);
      ShutdownNotice("Компьютер выключается",
                     shutdownReason_ + "; " + AboutText(About(utc, "", "")), false, false);
      commands_.RunOrWait(Run(kShutdownQueue, kShutdownQueue,
                              About(utc, kShutdownQueue, "Выключение компьютера"), program,
                              arguments, 0));
      effects_.StateChanged();
    } else if (nextCountdown_ && now >= *nextCountdown_) {
      Countdown(now);
    }
  }
}

std::string AlertRules::Charge() const {
  return readings_ ? "заряд " + FixedText(readings_->ChargePct, 0) + " %" : "заряд не известен";
}

void AlertRules::ShutdownCheck(std::int64_t now, std::int64_t utcMs) {
  const ShutdownSettings& sd = settings_.Shutdown;
  if (!ShutdownFollowed() || outage_ != Outage::kNone || !chosen_ || !lastOnBattery_) {
    return;
  }
  const auto minutes = [](std::int64_t ms) {
    return ms % 60000 == 0 ? std::to_string(ms / 60000) + " мин"
                           : FixedText(static_cast<double>(ms) / 1000.0, 0) + " с";
  };
  if (linkLostSince_) {
    if (sd.LinkLostMs > 0 && now - *linkLostSince_ >= sd.LinkLostMs) {
      ShutdownArm(now, utcMs,
                  "нет связи с устройством " + FixedText(sd.LinkLostMs / 1000.0, 0) +
                      " с, последнее состояние: работа от АКБ");
    }
    return;  // the readings are old: only the link's reason holds
  }
  if (sd.OnBatteryMs > 0 && onBatterySince_ && now - *onBatterySince_ >= sd.OnBatteryMs) {
    ShutdownArm(now, utcMs, "работа от АКБ " + minutes(sd.OnBatteryMs));
  } else if (!chargeGuard_ && sd.OnBatteryLow && Standing(Alarm::kBatteryLow)) {
    ShutdownArm(now, utcMs, "работа от АКБ, АКБ разряжена");
  } else if (!chargeGuard_ && sd.BelowChargePct > 0 && readings_ &&
             readings_->ChargePct < static_cast<float>(sd.BelowChargePct)) {
    ShutdownArm(now, utcMs,
                "работа от АКБ, заряд ниже " + std::to_string(sd.BelowChargePct) + " %");
  }
}

void AlertRules::ShutdownArm(std::int64_t now, std::int64_t utcMs, std::string reason) {
  outage_ = Outage::kArmed;
  shutdownReason_ = std::move(reason);
  shutdownAt_ = now + settings_.Shutdown.CountdownMs;
  Journal(
      event::kShutdownArmed, "Выключение компьютера назначено",
      shutdownReason_ + "; через " + FixedText(settings_.Shutdown.CountdownMs / 1000.0, 0) + " с",
      utcMs);
  Countdown(now);
  effects_.StateChanged();
  if (shutdownAt_ <= now) {
    TickAt(now);  // no countdown: at once
  }
}

// The countdown's notice, again every 10 s (every second in its last 10) with the charge.
void AlertRules::Countdown(std::int64_t now) {
  const std::int64_t left = std::max<std::int64_t>(0, shutdownAt_ - now);
  if (left == 0) {
    nextCountdown_.reset();
    return;
  }
  ShutdownNotice("Выключение компьютера через " + std::to_string((left + 999) / 1000) + " с",
                 shutdownReason_ + "; " + Charge(), false, true);
  const std::int64_t step = left > 10'000 ? 10'000 : 1000;
  nextCountdown_ = now + std::min(step, left);
  effects_.StateChanged();
}

void AlertRules::ShutdownCancel(std::int64_t utcMs, std::string why) {
  nextCountdown_.reset();
  Journal(event::kShutdownCancelled, "Выключение компьютера отменено", shutdownReason_ + "; " + why,
          utcMs);
  ShutdownNotice("Выключение компьютера отменено", why, true, false);
  effects_.StateChanged();
}

// The shutdown's one notice: the countdown's steps, its start and its cancel replace each other.
void AlertRules::ShutdownNotice(std::string title, std::string text, bool cleared, bool cancel) {
  Notice notice;
  notice.Key = kShutdownQueue;
  notice.Cleared = cleared;
  notice.Urgent = !cleared;
  notice.Cancel = cancel;
  notice.Title = std::move(title);
  notice.Text = std::move(text);
  effects_.Notify(notice);
}

void AlertRules::CancelShutdown() {
  if (outage_ != Outage::kArmed) {
    return;
  }
  ShutdownCancel(clock_.UtcMs(), "отменено пользователем");
  outage_ = Outage::kCancelled;  // not again in this outage
}

ShutdownView AlertRules::Shutdown() const {
  ShutdownView view;
  view.Armed = outage_ == Outage::kArmed;
  view.Started = outage_ == Outage::kStarted;
  view.Reason = shutdownReason_;
  if (view.Armed) {
    view.LeftMs = std::max<std::int64_t>(0, shutdownAt_ - clock_.SteadyMs());
  }
  return view;
}

void AlertRules::TestCommand(const std::string& program, const std::vector<std::string>& arguments,
                             std::int64_t limitMs) {
  if (program.empty()) {
    return;
  }
  commands_.RunOrWait(Run(kTestEvent, kTestEvent,
                          About(clock_.UtcMs(), kTestEvent, "Проверка команды"), program, arguments,
                          limitMs));
}

// The shutdown is on and follows this unit: the chosen unit when no units are named, else the
// named ones (the chosen unit's rules by the address chosen).
bool AlertRules::ShutdownFollowed() const {
  const ShutdownSettings& sd = settings_.Shutdown;
  if (!sd.Enabled) {
    return false;
  }
  if (sd.Units.empty()) {
    return unit_ == 0;
  }
  const int address = unit_ != 0 ? unit_ : address_;
  return std::find(sd.Units.begin(), sd.Units.end(), address) != sd.Units.end();
}

void AlertRules::SetUnit(std::uint8_t address, std::string name) {
  unit_ = address;
  queuePrefix_ = address != 0 ? std::to_string(unsigned{address}) + ":" : std::string();
  unitName_ = std::move(name);
}

std::string AlertRules::QueueOf(std::size_t alarm) const {
  return queuePrefix_ + kAlarms[alarm].Raised;
}

// The queues of these rules: a unit's carry its prefix; the chosen unit's have none.
bool AlertRules::Own(const std::string& queue) const {
  return queuePrefix_.empty() ? queue.find(':') == std::string::npos
                              : queue.starts_with(queuePrefix_);
}

CommandRun AlertRules::Run(std::string queue, std::string event, EventRecord record,
                           std::string program, std::vector<std::string> arguments,
                           std::int64_t limitMs) const {
  return CommandRun{std::move(queue),     std::move(event), std::move(record), std::move(program),
                    std::move(arguments), limitMs,          unitName_};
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
  std::string countdown;
  if (outage_ == Outage::kArmed) {
    countdown =
        "; выключение через " +
        std::to_string((std::max<std::int64_t>(0, shutdownAt_ - clock_.SteadyMs()) + 999) / 1000) +
        " с";
  } else if (outage_ == Outage::kStarted) {
    countdown = "; компьютер выключается";
  }
  if (!chosen_) {
    return "не наблюдается" + countdown;
  }
  if (alarms_[kLink].Active) {
    return kAlarms[kLink].Words + countdown;
  }
  if (!answered_) {
    return "ожидание ответа устройства" + countdown;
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
  return (words.empty() ? "сеть и связь в норме" : words) + countdown;
}

}  // namespace zornik
