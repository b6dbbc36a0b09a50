// What the engine and the receiver's outcomes tell the news: the choice with its port and
// rate, a scan, a lost line, each setting write with the value before and after and whether it
// went out, and each accepted reply.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/monitor/Rig.h"

namespace zornik::test {
namespace {

class TellingNews : public NewsSink {
 public:
  std::vector<std::string> told;
  void Tell(News n) override {
    char b[80];
    switch (n.What) {
      case NewsKind::kRegisters:
        told.push_back("reg " + std::to_string(n.State.StatusBits));
        return;
      case NewsKind::kStatus:
        told.push_back("status " + std::to_string(n.StatusByte));
        return;
      case NewsKind::kDeviceChosen:
        told.push_back("chosen " + std::to_string(n.Address) + " COM" + std::to_string(n.Port + 1) +
                       " " + std::to_string(n.BaudRate));
        return;
      case NewsKind::kScanStarted:
        told.emplace_back("scan");
        return;
      case NewsKind::kLineLost:
        told.emplace_back("lost");
        return;
      case NewsKind::kSettingWritten:
        std::snprintf(b, sizeof b, "set %d %.1f>%.1f %s", static_cast<int>(n.Setting), n.Before,
                      n.After, n.Sent ? "sent" : "refused");
        told.emplace_back(b);
        return;
      case NewsKind::kLinkLost:
      case NewsKind::kLinkBack:
        told.emplace_back("link news from the engine");
        return;
    }
  }
};

struct ObserverCase {
  const char* name;
  std::function<void(Rig&)> action;
  int refuseSend;
  std::vector<std::string> told;
};

void Prepared(Rig& r) {
  r.Opened();
  r.Choose("5");
  r.device.Change([](DeviceState& s) {
    s.CapacityAh = 10;
    s.LowBatteryThreshold = 25.0F;
    s.BuzzerMode = 1;
  });
  r.Quiet();
}

const ObserverCase kObserverCases[] = {
    {"Choice", [](Rig& r) { r.Choose("17"); }, 0, {"chosen 17 COM4 14400"}},
    {"CapacityUpSent", [](Rig& r) { r.engine.UpDown1Click(true); }, 0, {"set 0 10.0>11.0 sent"}},
    {"CapacityDownRefused",
     [](Rig& r) { r.engine.UpDown1Click(false); },
     1,
     {"set 0 10.0>9.0 refused"}},
    {"ThresholdUp", [](Rig& r) { r.engine.UpDown2Click(true); }, 0, {"set 4 25.0>25.1 sent"}},
    {"Policy", [](Rig& r) { r.engine.RadioGroup1Click(1); }, 0, {"set 1 0.0>1.0 sent"}},
    {"Backlight", [](Rig& r) { r.engine.RadioGroup2Click(1); }, 1, {"set 2 0.0>1.0 refused"}},
    {"Buzzer", [](Rig& r) { r.engine.RadioGroup3Click(0); }, 0, {"set 3 1.0>0.0 sent"}},
    {"ScanStarts", [](Rig& r) { r.engine.Button1Click(); }, 0, {"scan"}},
    {"PollFindsTheLineLost",
     [](Rig& r) {
       r.port.loseLine = true;
       r.engine.Timer1Timer();
     },
     0,
     {"lost"}},
    {"RepliesAndTheReceiversLostLine",
     [](Rig& r) {
       r.outcomes.StatusReply(0x01);
       DeviceState s;
       s.StatusBits = 0x0D;
       r.outcomes.RegisterReply(s);
       r.outcomes.LineLost();
     },
     0,
     {"status 1", "reg 13", "lost"}},
};

class EngineObserverCases : public ::testing::TestWithParam<ObserverCase> {};

TEST_P(EngineObserverCases, TellsWhatHappened) {
  Rig r;
  TellingNews observer;
  Prepared(r);
  r.engine.SetNews(&observer);
  r.outcomes.SetNews(&observer);
  r.port.refuseSend = GetParam().refuseSend;
  GetParam().action(r);
  EXPECT_EQ(observer.told, GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineObserverCases, ::testing::ValuesIn(kObserverCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zornik::test
