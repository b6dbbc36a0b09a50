#include "recording/CommandQueue.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "journal/EventCsv.h"
#include "journal/EventNames.h"

namespace zornik {

void CommandQueue::RunOrWait(const CommandRun& run) {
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
  runner_.StartCommand(run);
}

void CommandQueue::Note(const char* name, std::string text, std::string detail,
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
  journal_.Record(record);
}

void CommandQueue::Started(const std::string& event, std::int64_t pid) {
  const auto it = running_.find(event);
  if (it == running_.end()) {
    return;
  }
  Note(event::kCommandStarted, "Команда запущена",
       it->second.Program + " по событию " + event + ", процесс " + std::to_string(pid),
       it->second.Record);
}

void CommandQueue::Exited(const std::string& event, int exitCode, bool crashed) {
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

void CommandQueue::Stopped(const std::string& event, std::int64_t afterMs) {
  const auto it = running_.find(event);
  if (it == running_.end()) {
    return;
  }
  Note(event::kCommandStopped, "Команда остановлена",
       "по событию " + event + ": не завершилась за " + FixedText(afterMs / 1000.0, 0) + " с",
       it->second.Record);
  Ended(event);
}

void CommandQueue::Failed(const std::string& event, const std::string& reason) {
  const auto it = running_.find(event);
  if (it == running_.end()) {
    return;
  }
  Note(event::kCommandFailed, "Команда не запустилась",
       it->second.Program + " по событию " + event + ": " + reason, it->second.Record);
  Ended(event);
}

void CommandQueue::Ended(const std::string& event) {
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

}  // namespace zornik
