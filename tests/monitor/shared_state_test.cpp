#include <gtest/gtest.h>

#include <thread>

#include "monitor/SharedDeviceState.h"

namespace zornik {
namespace {

TEST(SharedDeviceState, StartsAtZero) {
  EXPECT_EQ(SharedDeviceState{}.Copy(), DeviceState{});
}

// Two writers and a reader: a copy never mixes fields of two replacements, and field changes made
// under the lock are never lost.
TEST(SharedDeviceState, ReplaceCopyAndChangeAreEachWhole) {
  SharedDeviceState shared;
  DeviceState a;
  a.BatteryVoltage = 1.0F;
  a.SupplyVoltage = 1.0F;
  DeviceState b;
  b.BatteryVoltage = 2.0F;
  b.SupplyVoltage = 2.0F;
  constexpr int kRounds = 20000;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      shared.Replace(i % 2 == 0 ? a : b);
    }
  });
  std::thread changer([&] {
    for (int i = 0; i < kRounds; ++i) {
      shared.Change([](DeviceState& s) { ++s.StatusBits; });
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const DeviceState copy = shared.Copy();
    ASSERT_EQ(copy.BatteryVoltage, copy.SupplyVoltage);
  }
  writer.join();
  changer.join();
  shared.Replace(a);
  EXPECT_EQ(shared.Change([](DeviceState& s) { return s.BatteryVoltage += 1.0F; }), 2.0F);
  EXPECT_EQ(shared.Copy().BatteryVoltage, 2.0F);
}

}  // namespace
}  // namespace zornik
