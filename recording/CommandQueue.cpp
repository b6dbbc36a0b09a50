#include "recording/CommandQueue.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "journal/EventCsv.h"
#include "journal/EventNames.h"

namespace zornik {

namespace {

std::string About(const CommandRun& run) {
  return run.Program + " по событию " + run.Event;
}

std::string Seconds(std::int64_t ms) {
  return FixedText(static_cast<double>(ms) / 1000.0, 0) + " с";
}

}  // namespace

void CommandQueue::RunOrWait(const CommandRun& run) {
  if (running_.count(run.Queue) != 0) {
    waiting_[run.Queue].push_back(run);
    Note(event::kCommandWaiting, "Команда ждёт завершения предыдущей",
         About(run) + ": ещё работает команда по событию " + running_.at(run.Queue).Event,
         run.Record);
    return;
  }
  running_[run.Queue] = run;
  runner_.StartCommand(run);
}

std::size_t CommandQueue::Waiting(const std::string& queue) const {
  const auto it = waiting_.find(queue);
  return it == waiting_.end() ? 0 : it->second.size();
}

void CommandQueue::DropWaiting(const std::string& queue, const std::string& event,
                               const std::string& why) {
  DropWaitingUnless(
      [&queue, &event](const CommandRun& run) { return run.Queue != queue || run.Event != event; },
      why);
}

void CommandQueue::Dropped(const CommandRun& run, const std::string& why) {
  Note(event::kCommandDropped, "Команда не будет запущена", About(run) + ": " + why, run.Record);
}

void CommandQueue::Stop() {
  DropWaitingUnless([](const CommandRun&) { return false; }, "программа завершается");
  waiting_.clear();
  for (const auto& [queue, run] : running_) {
    Note(event::kCommandLeftRunning, "Команда продолжает работу",
         About(run) + ": программа завершается, команда не остановлена", run.Record);
  }
  running_.clear();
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

void CommandQueue::Tell(const CommandRun& run, std::string title, std::string text) {
  Notice notice;
  notice.Key = "COMMAND " + run.Queue;
  notice.Urgent = true;
  notice.Title = run.Name.empty() ? std::move(title) : run.Name + ": " + title;
  notice.Text = std::move(text);
  effects_.Notify(notice);
}

void CommandQueue::Started(const std::string& queue, std::int64_t pid) {
  const auto it = running_.find(queue);
  if (it == running_.end()) {
    return;
  }
  Note(event::kCommandStarted, "Команда запущена",
       About(it->second) + ", процесс " + std::to_string(pid), it->second.Record);
}

void CommandQueue::Exited(const std::string& queue, int exitCode, bool crashed) {
  const auto it = running_.find(queue);
  if (it == running_.end()) {
    return;
  }
  const CommandRun& run = it->second;
  const std::string how =
      crashed ? std::string("аварийно") : "код завершения " + std::to_string(exitCode);
  Note(event::kCommandExited, "Команда завершилась", About(run) + ", " + how, run.Record);
  if (crashed || exitCode != 0) {
    Tell(run, "Команда завершилась с ошибкой", About(run) + ": " + how);
  }
  Ended(queue);
}

void CommandQueue::Stopped(const std::string& queue, std::int64_t afterMs, StopSignal signal) {
  const auto it = running_.find(queue);
  if (it == running_.end()) {
    return;
  }
  const CommandRun& run = it->second;
  const std::string how = signal == StopSignal::kTerm
                              ? "не завершилась за " + Seconds(run.LimitMs) +
                                    ", остановлена сигналом TERM через " + Seconds(afterMs)
                              : "не завершилась за " + Seconds(run.LimitMs) +
                                    " и после TERM, остановлена сигналом KILL через " +
                                    Seconds(afterMs);
  Note(event::kCommandStopped, "Команда остановлена", About(run) + ": " + how, run.Record);
  Tell(run, "Команда остановлена", About(run) + ": " + how);
  Ended(queue);
}

void CommandQueue::Abandoned(const std::string& queue, std::int64_t afterMs) {
  const auto it = running_.find(queue);
  if (it == running_.end()) {
    return;
  }
  const CommandRun& run = it->second;
  Note(event::kCommandAbandoned, "Команда не остановилась",
       About(run) + ": процесс не завершился и после KILL (" + Seconds(afterMs) +
           "), оставлен; следующие команды очереди идут без него",
       run.Record);
  Tell(run, "Команда не остановилась", About(run) + ": процесс оставлен");
  Ended(queue);
}

void CommandQueue::Failed(const std::string& queue, const std::string& reason) {
  const auto it = running_.find(queue);
  if (it == running_.end()) {
    return;
  }
  const CommandRun& run = it->second;
  Note(event::kCommandFailed, "Команда не запустилась", About(run) + ": " + reason, run.Record);
  Tell(run, "Команда не запустилась", About(run) + ": " + reason);
  Ended(queue);
}

void CommandQueue::Ended(const std::string& queue) {
  running_.erase(queue);
  const auto next = waiting_.find(queue);
  if (next != waiting_.end() && !next->second.empty()) {
    CommandRun run = std::move(next->second.front());
    next->second.pop_front();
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
      {"UPS_NAME", !run.Name.empty() ? run.Name
                   : r.Address != 0  ? std::to_string(r.Address)
                                     : std::string()},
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
