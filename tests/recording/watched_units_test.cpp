// The watched units' lines: each unit's records and notices carry its name, the chosen unit's line
// rests while the poll watches it, a renamed unit keeps its state; and the names as they are kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/WatchedUnits.h"
#include "tests/recording/FakeJournalClock.h"

namespace zornik::test {
namespace {

TEST(UnitNames, KeptClean) {
  struct Case {
    std::string given;
    std::string kept;
  };
  std::string cyrillic;
  for (int i = 0; i < 50; ++i) {
    cyrillic += "я";
  }
  std::string forty;
  for (int i = 0; i < 40; ++i) {
    forty += "я";
  }
  for (const Case& c : std::vector<Case>{
           {"  Стойка 3 \t", "Стойка 3"},
           {"Щит\tА\x01\x7F", "ЩитА"},
           {"\xFF\xFEРяд\xC0\xAF 2", "Ряд 2"},                     // not UTF-8, an overlong form
           {"верх\xE2\x80\xA8низ", "верхниз"},                     // a line separator
           {"\xC2\xA0\xE3\x80\x80", ""},                           // only spaces
           {cyrillic, forty},                                      // at most 40 characters
           {std::string(39, 'a') + " bbb", std::string(39, 'a')},  // no space left at the cut
       }) {
    EXPECT_EQ(CleanUnitName(c.given), c.kept) << c.given;
  }
  EXPECT_EQ(ShownName({7, ""}), "7");
  EXPECT_EQ(ShownName({7, "Щит"}), "Щит");
}

class Sinks : public EventSink, public AlertEffects, public CommandRunner {
 public:
  void Record(const EventRecord& r) override { records.push_back(r); }
  void Notify(const Notice& n) override { notices.push_back(n); }
  void StateChanged() override {}
  void StartCommand(const CommandRun& run) override { runs.push_back(run); }
  std::vector<std::string> Texts(int address) const {
    std::vector<std::string> texts;
    for (const EventRecord& r : records) {
      if (r.Address == address) {
        texts.push_back(r.Event + " " + r.Text);
      }
    }
    return texts;
  }
  std::vector<EventRecord> records;
  std::vector<Notice> notices;
  std::vector<CommandRun> runs;
};

DeviceState Bits(std::uint8_t bits) {
  DeviceState s;
  s.BatteryVoltage = 26.5F;
  s.ChargePercent = 80.0F;
  s.StatusBits = bits;
  return s;
}

TEST(WatchedUnits, EachUnitSpeaksUnderItsNameAndTheChosenOneRests) {
  FakeJournalClock clock;
  Sinks sinks;
  CommandQueue commands(clock, sinks, sinks, sinks);
  WatchedUnits units(clock, sinks, sinks, commands);
  AlertSettings notices;
  notices.DelayMs.fill(0);
  units.SetAlertSettings(notices);
  units.Set(2, 9600, {{2, "Стойка 2"}, {3, ""}});
  units.Registers(2, Bits(0x09));
  units.Registers(3, Bits(0x09));
  units.Drain();
  EXPECT_EQ(sinks.Texts(2),
            (std::vector<std::string>{"UNIT_WATCHED Стойка 2: Наблюдение за устройством",
                                      "STATE Стойка 2: Состояние устройства"}));
  EXPECT_EQ(sinks.records.front().Port, "COM3");
  // Unit 2 on battery: its record and notice name it.
  clock.now = 1000;
  units.Registers(2, Bits(0x48));
  units.Registers(3, Bits(0x09));
  units.Drain();
  units.TickAlerts();
  const std::vector<std::string> two = sinks.Texts(2);
  EXPECT_NE(
      std::find(two.begin(), two.end(), "ON_BATTERY Стойка 2: Работа от АКБ: индикатор загорелся"),
      two.end());
  ASSERT_FALSE(sinks.notices.empty());
  EXPECT_EQ(sinks.notices.back().Title.rfind("Стойка 2: ", 0), 0U) << sinks.notices.back().Title;
  EXPECT_EQ(sinks.notices.back().Key.rfind("unit 2 ", 0), 0U);
  const std::vector<UnitView> views = units.Views();
  ASSERT_EQ(views.size(), 2U);
  EXPECT_EQ(views[0].State, TrayState::kOnBattery);
  EXPECT_EQ(views[1].Name, "3");
  EXPECT_EQ(views[1].State, TrayState::kGood);
  // Unit 2 chosen and polled: its own line rests (no loss for its silence), unit 3 goes silent.
  units.SetChosen(2, true);
  clock.now = 5000;
  units.Drain();
  EXPECT_EQ(sinks.Texts(2).back(), "ON_BATTERY Стойка 2: Работа от АКБ: индикатор загорелся");
  EXPECT_EQ(sinks.Texts(3).back(), "LINK_LOST 3: Связь с устройством потеряна");
  EXPECT_EQ(units.WatchedViews().size(), 1U);  // the chosen unit's own line left out
  // Renamed: no new watch, its records carry the new name; chosen no more: its watch begins again.
  units.Set(2, 9600, {{2, "Щит"}, {3, ""}});
  units.SetChosen(0, false);
  units.Registers(2, Bits(0x09));
  units.Drain();
  const std::vector<std::string> renamed = sinks.Texts(2);
  EXPECT_EQ(std::count_if(renamed.begin(), renamed.end(),
                          [](const std::string& t) { return t.starts_with("UNIT_WATCHED Щит: "); }),
            1);
  EXPECT_EQ(renamed.back().rfind("STATE Щит: ", 0), 0U) << renamed.back();
}

}  // namespace
}  // namespace zornik::test
