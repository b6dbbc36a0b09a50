#include "recording/WatchedUnits.h"

#include <algorithm>

namespace zornik {

namespace {

// The characters of `text`; bytes that do not make one are left out.
std::u32string Decode(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80           ? 1
                       : (b >> 5) == 0x6  ? 2
                       : (b >> 4) == 0xE  ? 3
                       : (b >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
      ++i;
      continue;
    }
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    bool whole = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      whole = whole && (next >> 6) == 0x2;
      c = (c << 6) | (next & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!whole || c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string Encode(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Control characters (C0, DEL, C1) and the line and paragraph separators.
bool Dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Unicode's white space.
bool Space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void TrimBack(std::u32string& text) {
  while (!text.empty() && Space(text.back())) {
    text.pop_back();
  }
}

}  // namespace

std::string CleanUnitName(std::string_view name) {
  std::u32string kept = Decode(name);
  std::erase_if(kept, Dropped);
  TrimBack(kept);
  kept.erase(kept.begin(), std::find_if_not(kept.begin(), kept.end(), Space));
  if (kept.size() > kMaxUnitNameLength) {
    kept.resize(kMaxUnitNameLength);
    TrimBack(kept);
  }
  return Encode(kept);
}

std::string ShownName(const UnitName& unit) {
  return unit.Name.empty() ? std::to_string(unsigned{unit.Address}) : unit.Name;
}

// One unit's line and what it feeds: its records and notices carry its name.
struct WatchedUnits::Unit : private EventSink, private AlertEffects {
  Unit(WatchedUnits& owner, const UnitName& unit)
      : Owner(owner),
        Name(unit),
        Line(owner.clock_),
        Events(owner.clock_, *this),
        Rules(owner.clock_, *this, owner.commands_, *this) {
    Line.Add(Events);
    if (owner.history_ != nullptr) {
      History.emplace(owner.clock_, *owner.history_);
      Line.Add(*History);
    }
    Line.Add(Rules);
  }

  void Record(const EventRecord& record) override {
    EventRecord named = record;
    named.Text = ShownName(Name) + ": " + record.Text;
    Owner.journal_.Record(named);
  }
  void Notify(const Notice& notice) override {
    Notice named = notice;
    named.Key = "unit " + std::to_string(unsigned{Name.Address}) + " " + notice.Key;
    if (!named.Close) {
      named.Title = ShownName(Name) + ": " + notice.Title;
    }
    Owner.effects_.Notify(named);
  }
  void StateChanged() override { Owner.effects_.StateChanged(); }

  WatchedUnits& Owner;
  UnitName Name;
  NewsLine Line;
  EventRecorder Events;
  std::optional<HistoryRecorder> History;
  AlertRules Rules;
  // Under the owner's mutex: written on the receiver thread.
  std::optional<DeviceState> Readings;
  std::optional<std::uint8_t> StatusByte;
  std::optional<std::int64_t> LastAnswerMs;
};

TrayState WorseState(TrayState a, TrayState b) {
  const auto rank = [](TrayState s) {
    switch (s) {
      case TrayState::kAlarm:
        return 3;
      case TrayState::kOnBattery:
        return 2;
      case TrayState::kNoLink:
        return 1;
      case TrayState::kGood:
        break;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

WatchedUnits::~WatchedUnits() = default;

void WatchedUnits::UnitDeleter::operator()(Unit* unit) const {
  delete unit;
}

WatchedUnits::Unit* WatchedUnits::Find(std::uint8_t address) const {
  const auto it = units_.find(address);
  return it == units_.end() ? nullptr : it->second.get();
}

// The unit's watch begins: journaled, its link watched from now.
void WatchedUnits::Begin(Unit& unit) {
  News chosen = News::Chosen(unit.Name.Address, port_, baud_);
  chosen.Watched = true;
  unit.Line.Tell(chosen);
}

void WatchedUnits::Set(int port, int baud, const std::vector<UnitName>& units) {
  const bool lineChanged = port != port_ || baud != baud_;
  port_ = port;
  baud_ = baud;
  names_.clear();
  for (const UnitName& u : units) {
    const bool seen = std::any_of(names_.begin(), names_.end(),
                                  [&u](const UnitName& n) { return n.Address == u.Address; });
    if (u.Address != 0 && !seen) {
      names_.push_back(u);
    }
  }
  std::vector<UnitPtr> gone;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = units_.begin(); it != units_.end();) {
      const bool kept = std::any_of(names_.begin(), names_.end(),
                                    [&it](const UnitName& n) { return n.Address == it->first; });
      if (kept) {
        ++it;
      } else {
        gone.push_back(std::move(it->second));
        it = units_.erase(it);
      }
    }
  }
  for (const auto& unit : gone) {
    unit->Line.Tell(News::Of(NewsKind::kScanStarted));  // its notices close
    unit->Line.Drain();
  }
  for (const UnitName& n : names_) {
    Unit* unit = Find(n.Address);
    if (unit == nullptr) {
      UnitPtr made(new Unit(*this, n));
      made->Rules.SetSettings(settings_);
      made->Rules.SetUnit(n.Address, ShownName(n));
      made->Rules.Start();
      unit = made.get();
      {
        const std::lock_guard lock(mutex_);
        units_.emplace(n.Address, std::move(made));
      }
      if (n.Address != resting_) {
        Begin(*unit);
      }
    } else {
      unit->Name = n;
      unit->Rules.SetUnit(n.Address, ShownName(n));
      if (lineChanged && n.Address != resting_) {
        Begin(*unit);
      }
    }
  }
}

void WatchedUnits::SetChosen(std::uint8_t address, bool polling) {
  const std::uint8_t resting = polling ? address : 0;
  if (resting == resting_) {
    return;
  }
  if (Unit* old = Find(resting_)) {
    Begin(*old);
  }
  resting_ = resting;
  if (Unit* now = Find(resting_)) {
    now->Line.Tell(News::Of(NewsKind::kScanStarted));
  }
}

void WatchedUnits::SetAlertSettings(const AlertSettings& settings) {
  settings_ = settings;
  for (const auto& [address, unit] : units_) {
    unit->Rules.SetSettings(settings_);
  }
}

void WatchedUnits::CancelShutdown() {
  for (const auto& [address, unit] : units_) {
    unit->Rules.CancelShutdown();
  }
}

void WatchedUnits::Drain() {
  for (const auto& [address, unit] : units_) {
    unit->Line.Drain();
  }
}

std::optional<std::int64_t> WatchedUnits::NextDueMs() const {
  std::optional<std::int64_t> next;
  for (const auto& [address, unit] : units_) {
    if (const auto due = unit->Rules.NextDueMs(); due && (!next || *due < *next)) {
      next = due;
    }
  }
  return next;
}

void WatchedUnits::TickAlerts() {
  for (const auto& [address, unit] : units_) {
    unit->Rules.Tick();
  }
}

std::vector<UnitView> WatchedUnits::Views() const {
  std::vector<UnitView> views;
  const std::lock_guard lock(mutex_);
  for (const UnitName& n : names_) {
    const Unit* unit = Find(n.Address);
    if (unit == nullptr) {
      continue;
    }
    views.push_back({n.Address, ShownName(n), unit->Rules.State(), unit->Readings,
                     unit->LastAnswerMs, unit->Rules.StateWords(), unit->StatusByte,
                     unit->Rules.Shutdown().Started});
  }
  return views;
}

std::vector<UnitView> WatchedUnits::WatchedViews() const {
  std::vector<UnitView> views = Views();
  std::erase_if(views, [this](const UnitView& v) { return v.Address == resting_; });
  return views;
}

void WatchedUnits::Status(std::uint8_t address, std::uint8_t statusByte) {
  const std::lock_guard lock(mutex_);
  if (Unit* unit = Find(address)) {
    unit->LastAnswerMs = clock_.SteadyMs();
    unit->StatusByte = statusByte;
    unit->Line.Tell(News::Status(statusByte));
  }
}

void WatchedUnits::Registers(std::uint8_t address, const DeviceState& state) {
  const std::lock_guard lock(mutex_);
  if (Unit* unit = Find(address)) {
    unit->LastAnswerMs = clock_.SteadyMs();
    unit->Readings = state;
    unit->Line.Tell(News::Registers(state));
  }
}

void WatchedUnits::Wake() {
  if (wake_) {
    wake_();
  }
}

}  // namespace zornik
