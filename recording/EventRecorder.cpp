#include "recording/EventRecorder.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "monitor/Controls.h"
#include "recording/LinkWatch.h"

namespace zornik {

namespace {

constexpr const char* kDuringLoss = "во время потери связи";

std::string Seconds(std::int64_t ms) {
  return FixedText(static_cast<double>(ms) / 1000.0, 1) + " с";
}

struct SettingText {
  const char* Caption;
  const char* Items[2];  // option captions; nullptr for a number
  const char* Unit;
  int Decimals;
};

const SettingText& TextOf(SettingKind kind) {
  static const SettingText kTexts[] = {
      {"Установочная ёмкость АКБ", {nullptr, nullptr}, " А/ч", 0},
      {"Политика работы АКБ", {"Отключить при разряде", "Всегда подключён"}, "", 0},
      {"Подсветка дисплея", {"Авто", "Всегда включена"}, "", 0},
      {"Звуковой сигнал", {"Выключено", "Включено"}, "", 0},
      {"Порог выдачи сигнала АКБ разряжена", {nullptr, nullptr}, " В", 1},
  };
  return kTexts[static_cast<int>(kind)];
}

std::string SettingValue(const SettingText& text, double value) {
  if (text.Items[0] != nullptr && (value == 0.0 || value == 1.0)) {
    return text.Items[value == 0.0 ? 0 : 1];
  }
  return FixedText(value, text.Decimals) + text.Unit;
}

}  // namespace

EventReadings ReadingsOf(const DeviceState& state) {
  EventReadings r;
  r.BatteryV = state.BatteryVoltage;
  r.SupplyV = state.SupplyVoltage;
  r.CurrentA = state.ChargeCurrent;
  r.ChargePct = state.ChargePercent;
  if ((state.StatusBits & kBitSensor) != 0) {
    r.TemperatureC = state.Temperature;
  }
  r.StatusBits = state.StatusBits;
  return r;
}

void EventRecorder::Emit(const char* name, std::string text, std::string detail) {
  EventRecord record;
  record.UtcMs = nowUtc_;
  record.OffsetMinutes = clock_.OffsetMinutes(record.UtcMs);
  record.Port = port_;
  record.Address = address_;
  record.Event = name;
  record.Text = std::move(text);
  record.Detail = std::move(detail);
  record.Readings = readings_;
  sink_.Record(record);
}

void EventRecorder::Start(int portIndex, const std::optional<EventRecord>& lastOfPort) {
  nowSteady_ = clock_.SteadyMs();
  nowUtc_ = clock_.UtcMs();
  port_ = PortName(portIndex);
  if (lastOfPort && lastOfPort->Event != event::kStop) {
    EventRecord record;
    record.UtcMs = lastOfPort->UtcMs;
    record.OffsetMinutes = lastOfPort->OffsetMinutes;
    record.Port = port_;
    record.Event = event::kUncleanStop;
    record.Text = "Программа была остановлена аварийно";
    record.Detail =
        "последняя запись №" + std::to_string(lastOfPort->Seq) + ": " + lastOfPort->Event;
    sink_.Record(record);
  }
  Emit(event::kStart, "Программа запущена", "");
}

void EventRecorder::Stop() {
  if (stopped_) {
    return;
  }
  nowSteady_ = clock_.SteadyMs();
  nowUtc_ = clock_.UtcMs();
  Emit(event::kStop, "Программа завершена", "");
  stopped_ = true;
}

void EventRecorder::Heard(const News& news) {
  if (stopped_) {
    return;
  }
  nowSteady_ = news.SteadyMs;
  nowUtc_ = news.UtcMs;
  switch (news.What) {
    case NewsKind::kDeviceChosen:
      Chosen(news);
      break;
    case NewsKind::kScanStarted:
      link_ = Link::kNoDevice;
      break;
    case NewsKind::kLinkLost:
      if (link_ == Link::kUp) {
        link_ = Link::kLost;
        Emit(event::kLinkLost, "Связь с устройством потеряна",
             news.ByLine ? "линия потеряна (адаптер отключён)"
                         : "нет ответа " + Seconds(news.SilentMs));
      }
      break;
    case NewsKind::kLinkBack:
      if (link_ == Link::kLost) {
        link_ = Link::kUp;
        stateDue_ = true;
        afterLoss_ = true;
        loadAfterLoss_ = true;
        Emit(event::kLinkBack, "Связь с устройством восстановлена",
             "связи не было " + Seconds(news.SilentMs));
      }
      break;
    case NewsKind::kRegisters:
      if (link_ != Link::kNoDevice) {
        Registers(news.State);
      }
      break;
    case NewsKind::kStatus:
      if (link_ != Link::kNoDevice) {
        Status(news.StatusByte);
      }
      break;
    case NewsKind::kSettingWritten:
      Setting(news);
      break;
    case NewsKind::kLineLost:
      break;  // the link watch tells what it means for the link
  }
}

void EventRecorder::Tick(std::int64_t steadyMs, std::int64_t utcMs) {
  if (stopped_) {
    return;
  }
  nowSteady_ = steadyMs;
  nowUtc_ = utcMs;
  CheckFlaps(steadyMs);
}

void EventRecorder::Chosen(const News& news) {
  std::string port = PortName(news.Port);
  if (port != port_ || news.Address != address_) {
    readings_.reset();  // another device: no readings of its own yet
  }
  port_ = std::move(port);
  address_ = news.Address;
  link_ = Link::kUp;
  stateDue_ = true;
  afterLoss_ = false;
  loadAfterLoss_ = false;
  bits_.reset();
  load_.reset();
  flaps_ = {};
  Emit(news.Watched ? event::kUnitWatched : event::kDeviceChosen,
       news.Watched ? "Наблюдение за устройством" : "Выбрано устройство",
       port_ + ", адрес " + std::to_string(news.Address) + ", " + std::to_string(news.BaudRate) +
           " бод");
}

void EventRecorder::Registers(const DeviceState& state) {
  CheckFlaps(nowSteady_);  // a minute's count ends before this reply's changes
  readings_ = ReadingsOf(state);
  const std::uint8_t bits = state.StatusBits;
  bool duringLoss = false;
  if (stateDue_) {
    std::string lit;
    for (std::size_t i = 0; i < kStatusBitEvents.size(); ++i) {
      if ((bits >> i & 1U) != 0) {
        lit += lit.empty() ? "горят: " : ", ";
        lit += kStatusBitEvents[i].Caption;
      }
    }
    Emit(event::kState, "Состояние устройства", lit.empty() ? "ни один индикатор не горит" : lit);
    stateDue_ = false;
    // After a start or a choice the bits are only taken as they are; after a returned link they
    // are also compared with those known before the loss.
    duringLoss = afterLoss_ && bits_.has_value();
    afterLoss_ = false;
    if (!duringLoss) {
      bits_ = bits;
      return;
    }
  }
  const std::uint8_t changed = static_cast<std::uint8_t>(*bits_ ^ bits);
  bits_ = bits;
  for (int i = 0; i < static_cast<int>(kStatusBitEvents.size()); ++i) {
    if ((changed >> i & 1U) != 0) {
      BitChanged(i, (bits >> i & 1U) != 0, duringLoss ? kDuringLoss : nullptr);
    }
  }
}

void EventRecorder::Status(std::uint8_t statusByte) {
  const bool connected = (statusByte & kStatusLoadConnected) != 0;
  const bool afterLoss = loadAfterLoss_;
  loadAfterLoss_ = false;
  if (load_.has_value() && *load_ != connected) {
    Emit(connected ? event::kLoadConnected : event::kLoadDisconnected,
         connected ? "Нагрузка подключена" : kLoadDisconnected, afterLoss ? kDuringLoss : "");
  }
  load_ = connected;
}

void EventRecorder::BitChanged(int bit, bool set, const char* detail) {
  const std::int64_t now = nowSteady_;
  BitFlaps& f = flaps_[static_cast<std::size_t>(bit)];
  while (!f.Changes.empty() && now - f.Changes.front() >= kFlapWindowMs) {
    f.Changes.pop_front();
  }
  f.Changes.push_back(now);
  if (f.Muted) {
    ++f.Counted;
    return;
  }
  if (static_cast<int>(f.Changes.size()) > kFlapLimit) {
    f.Muted = true;
    f.CountSince = now;
    f.Counted = 1;
    return;
  }
  const StatusBitEvents& e = kStatusBitEvents[static_cast<std::size_t>(bit)];
  Emit(set ? e.Set : e.Cleared,
       std::string(e.Caption) + (set ? ": индикатор загорелся" : ": индикатор погас"),
       detail != nullptr ? detail : "");
}

void EventRecorder::CheckFlaps(std::int64_t now) {
  for (std::size_t i = 0; i < flaps_.size(); ++i) {
    BitFlaps& f = flaps_[i];
    if (!f.Muted || now - f.CountSince < kFlapWindowMs) {
      continue;
    }
    if (f.Counted == 0) {
      f.Muted = false;  // a quiet minute: the next change is recorded again
      f.Changes.clear();
      continue;
    }
    const StatusBitEvents& e = kStatusBitEvents[i];
    const bool set = bits_.has_value() && (*bits_ >> i & 1U) != 0;
    Emit(set ? e.Set : e.Cleared,
         std::string(e.Caption) + (set ? ": индикатор горит" : ": индикатор не горит"),
         "частые изменения: " + std::to_string(f.Counted) + " за минуту");
    f.CountSince = now;
    f.Counted = 0;
  }
}

void EventRecorder::Setting(const News& news) {
  const SettingText& text = TextOf(news.Setting);
  Emit(event::kSetting, std::string("Установка: ") + text.Caption,
       SettingValue(text, news.Before) + " → " + SettingValue(text, news.After) +
           (news.Sent ? ", отправлено" : ", не отправлено (порт отказал)"));
}

}  // namespace zornik
