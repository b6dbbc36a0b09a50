// The watched units beside the chosen one, each with a news line of its own: its journal records
// (its name before their text), its history samples, its alarms' notices (its name before their
// title) and commands (in queues of its own, its name in UPS_NAME), the shutdown of this PC when
// the shutdown names it, and its last readings for the overview. Their replies come from the
// receiver thread (WatchSink); everything else runs on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/Controls.h"
#include "recording/AlertRules.h"
#include "recording/EventRecorder.h"
#include "recording/HistoryRecorder.h"
#include "recording/NewsLine.h"

namespace zornik {

struct UnitName {
  std::uint8_t Address = 0;
  std::string Name;  // empty: the address stands for it
  friend bool operator==(const UnitName&, const UnitName&) = default;
};

// What the overview shows of a unit.
struct UnitView {
  std::uint8_t Address = 0;
  std::string Name;
  TrayState State = TrayState::kNoLink;
  std::optional<DeviceState> Readings;
  std::optional<std::int64_t> LastAnswerMs;  // steady time
  std::string Words;                         // the state in words ("работа от АКБ")
  std::optional<std::uint8_t> StatusByte;    // the last status reply
  bool ShutdownStarted = false;              // this host's shutdown has begun for the unit
};

// The worse of two states: an alarm, then on battery, then no link, then good.
TrayState WorseState(TrayState a, TrayState b);

// The name a unit is shown by: the user's, else its address.
std::string ShownName(const UnitName& unit);

// The longest name a unit may have, in characters.
inline constexpr std::size_t kMaxUnitNameLength = 40;
// A name as it is kept (UTF-8): bytes that are not UTF-8, control characters and line and
// paragraph separators dropped, white space trimmed at both ends, at most kMaxUnitNameLength
// characters.
std::string CleanUnitName(std::string_view name);

class WatchedUnits : public WatchSink {
 public:
  // All must outlive the units.
  WatchedUnits(JournalClock& clock, EventSink& journal, AlertEffects& effects,
               CommandQueue& commands)
      : clock_(clock), journal_(journal), effects_(effects), commands_(commands) {}

  // Each unit's register replies become history samples in `writer` (nullptr: none) from the
  // next unit made on; it must outlive the units. The writer is closed by its owner, after the
  // last Drain.
  void SetHistory(HistoryWriter* writer) { history_ = writer; }
  ~WatchedUnits() override;

  // Called on the receiver thread's Wake (after a reply); set before the receiver starts.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
  // The units watched on `port` at `baud`: a new unit's watch begins (journaled), a unit gone is
  // forgotten, a renamed one keeps its state.
  void Set(int port, int baud, const std::vector<UnitName>& units);
  // The chosen unit, polled: its own line rests while the poll watches it.
  void SetChosen(std::uint8_t address, bool polling);
  // The alerts' settings: the notices' delays and the repeat (commands and the shutdown left out).
  void SetAlertSettings(const AlertSettings& settings);
  // The user cancels the shutdown's countdown: the units' too.
  void CancelShutdown();
  // Each unit's news so far, then the time up to now.
  void Drain();
  // The alerts' delays: the next one that runs out.
  std::optional<std::int64_t> NextDueMs() const;
  void TickAlerts();

  std::vector<UnitView> Views() const;
  // The units whose own line watches them (the chosen unit's rests while the poll watches it).
  std::vector<UnitView> WatchedViews() const;
  const std::vector<UnitName>& Names() const { return names_; }

  // WatchSink (the receiver thread).
  void Status(std::uint8_t address, std::uint8_t statusByte) override;
  void Registers(std::uint8_t address, const DeviceState& state) override;
  void Wake() override;

 private:
  struct Unit;
  struct UnitDeleter {
    void operator()(Unit* unit) const;
  };
  using UnitPtr = std::unique_ptr<Unit, UnitDeleter>;
  Unit* Find(std::uint8_t address) const;
  void Begin(Unit& unit);

  JournalClock& clock_;
  EventSink& journal_;
  AlertEffects& effects_;
  CommandQueue& commands_;
  HistoryWriter* history_ = nullptr;
  std::function<void()> wake_;
  AlertSettings settings_;
  int port_ = 0;
  int baud_ = 0;
  std::uint8_t resting_ = 0;  // the chosen unit whose line rests
  std::vector<UnitName> names_;
  mutable std::mutex mutex_;  // the map's shape for the receiver thread, and the readings
  std::map<std::uint8_t, UnitPtr> units_;
};

}  // namespace zornik
