/*
 * Builds register replies byte by byte, decodes them and checks the resulting DeviceState, then
 * checks how two such records are compared. ReplyWith makes a whole reply from the few bytes a
 * case cares about, and DecodeRegisterReply turns it into a record that is compared as a whole or
 * field by field. Where a float's exact pattern matters the comparison is on bits, since == finds
 * a NaN unequal to itself and -0 equal to 0. The tests share no state.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "protocol/DeviceState.h"

namespace zornik {
namespace {

using Reply = std::array<std::uint8_t, kRegisterReplyLength>;

// A register reply with every register 0 except the bytes given (register r at 3 + 2r).
Reply ReplyWith(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  Reply r{};
  // The header comes first: the address, the function and the count of data bytes. 0x20 is 32
  // bytes, or 16 registers, so register 15 ends at index 34, the highest index the cases set.
  r[0] = 0x01;
  r[1] = kFunctionReadHoldingRegisters;
  r[2] = 0x20;
  for (const auto& [index, value] : bytes) {
    r[index] = value;
  }
  // The checksum covers the bytes set above, so it has to be put in last; a byte changed after it
  // would leave the reply with a wrong CRC.
  PutCrc(r.data(), r.size());
  return r;
}

std::uint32_t Bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// Each expected record sets only the fields its row's bytes reach and leaves the rest at zero.
// Comparing whole records therefore also catches a value that lands in a second field.
TEST(DecodeRegisterReply, RegisterMapTable) {
  struct Case {
    const char* name;
    Reply reply;
    DeviceState expected;
  };
  DeviceState battery;
  battery.BatteryVoltage = 24.5F;
  DeviceState percent;
  // The register holds 01 2C, which is 300 as a 16-bit number. Only the low byte counts: 0x2C is
  // 44.
  percent.ChargePercent = 44.0F;
  DeviceState capacity;
  capacity.CapacityAh = 12;
  DeviceState bits;
  // 0x48 is 64 + 8, bits 6 and 3.
  bits.StatusBits = 0x48;
  DeviceState settings;
  settings.BatteryPolicy = 1;
  settings.BacklightMode = 2;
  settings.BuzzerMode = 255;
  // The threshold's bytes are 41 A0 00 00, the last two left at zero by ReplyWith. Floats arrive
  // with their most significant byte first, across two registers.
  settings.LowBatteryThreshold = 20.0F;
  DeviceState measures;
  measures.SupplyVoltage = 27.0F;  // 41 D8 00 00
  measures.ChargeCurrent = -1.0F;  // BF 80 00 00
  measures.Temperature = 24.5F;    // 41 C4 00 00
  // The low byte 0xFF is kept as 255 and not limited to 100.
  measures.ChargePercent = 255.0F;

  const Case cases[] = {
      {"battery 24.5 from 41 C4 00 00", ReplyWith({{3, 0x41}, {4, 0xC4}}), battery},
      {"level 01 2C gives 44", ReplyWith({{15, 0x01}, {16, 0x2C}}), percent},
      {"capacity FF 0C gives 12", ReplyWith({{21, 0xFF}, {22, 0x0C}}), capacity},
      {"status 00 48 gives bits 3 and 6", ReplyWith({{33, 0x00}, {34, 0x48}}), bits},
      {"settings and threshold",
       ReplyWith(
           {{23, 0x7F}, {24, 1}, {25, 0x01}, {26, 2}, {27, 0}, {28, 255}, {29, 0x41}, {30, 0xA0}}),
       settings},
      {"supply, current, temperature, full level",
       ReplyWith(
           {{7, 0x41}, {8, 0xD8}, {11, 0xBF}, {12, 0x80}, {16, 0xFF}, {17, 0x41}, {18, 0xC4}}),
       measures},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeRegisterReply(c.reply), c.expected);
  }
  EXPECT_EQ(kBitSensor | kBitOnBattery, 0x48);
}

TEST(DecodeRegisterReply, FloatBitPatternsAreKeptUnchanged) {
  struct {
    std::array<std::uint8_t, 4> wire;
    // Compared as an integer, the pattern shows any change on the way. Quieting the signalling
    // NaN, for one, would turn FF800001 into FFC00001.
    std::uint32_t bits;
  } const cases[] = {
      {{0x7F, 0xC0, 0x12, 0x34}, 0x7FC01234},  // quiet NaN with a payload
      {{0xFF, 0x80, 0x00, 0x01}, 0xFF800001},  // signalling NaN, sign set
      {{0x7F, 0x80, 0x00, 0x00}, 0x7F800000},  // +infinity
      {{0xFF, 0x80, 0x00, 0x00}, 0xFF800000},  // -infinity
      {{0x80, 0x00, 0x00, 0x00}, 0x80000000},  // -0
      {{0x00, 0x00, 0x00, 0x01}, 0x00000001},  // smallest subnormal
  };
  for (const auto& c : cases) {
    // The same pattern in every float register.
    const Reply r = ReplyWith({{3, c.wire[0]},  {4, c.wire[1]},  {5, c.wire[2]},  {6, c.wire[3]},
                               {7, c.wire[0]},  {8, c.wire[1]},  {9, c.wire[2]},  {10, c.wire[3]},
                               {11, c.wire[0]}, {12, c.wire[1]}, {13, c.wire[2]}, {14, c.wire[3]},
                               {17, c.wire[0]}, {18, c.wire[1]}, {19, c.wire[2]}, {20, c.wire[3]},
                               {29, c.wire[0]}, {30, c.wire[1]}, {31, c.wire[2]}, {32, c.wire[3]}});
    const DeviceState s = DecodeRegisterReply(r);
    // ChargePercent is a float too but has no check here: it is made from one byte of register 6,
    // not from a four-byte pattern.
    EXPECT_EQ(Bits(s.BatteryVoltage), c.bits);
    EXPECT_EQ(Bits(s.SupplyVoltage), c.bits);
    EXPECT_EQ(Bits(s.ChargeCurrent), c.bits);
    EXPECT_EQ(Bits(s.Temperature), c.bits);
    EXPECT_EQ(Bits(s.LowBatteryThreshold), c.bits);
  }
}

// The other tests build on this: they set a few fields of a fresh DeviceState and count on zero in
// the rest.
TEST(DeviceState, StartsAtZero) {
  const DeviceState s;
  EXPECT_EQ(s.BatteryVoltage, 0.0F);
  EXPECT_EQ(s.Temperature, 0.0F);
  EXPECT_EQ(s.LowBatteryThreshold, 0.0F);
  EXPECT_EQ(s.CapacityAh, 0);
  EXPECT_EQ(s.StatusBits, 0);
}

// Two records are the same bit for bit whatever their padding holds, and differ in any one field,
// a float's sign of zero or a NaN's payload included.
TEST(DeviceState, SameBitsComparesEveryFieldByItsBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* change;
    void (*apply)(DeviceState&);
    bool same;
  };
  // Two rows depend on bits alone. Going from 0 to -0 changes only the sign bit, which == would
  // not notice, and 7FC00001 is still a NaN but with another payload.
  const Case cases[] = {
      {"nothing", [](DeviceState&) {}, true},
      {"BatteryVoltage", [](DeviceState& s) { s.BatteryVoltage = 24.5F; }, false},
      {"SupplyVoltage", [](DeviceState& s) { s.SupplyVoltage = 24.5F; }, false},
      {"ChargeCurrent to -0", [](DeviceState& s) { s.ChargeCurrent = -0.0F; }, false},
      {"ChargePercent", [](DeviceState& s) { s.ChargePercent = 1.0F; }, false},
      {"Temperature to another NaN",
       [](DeviceState& s) { s.Temperature = std::bit_cast<float>(0x7FC00001U); }, false},
      {"CapacityAh", [](DeviceState& s) { s.CapacityAh = 5; }, false},
      {"BatteryPolicy", [](DeviceState& s) { s.BatteryPolicy = 1; }, false},
      {"BacklightMode", [](DeviceState& s) { s.BacklightMode = 1; }, false},
      {"BuzzerMode", [](DeviceState& s) { s.BuzzerMode = 1; }, false},
      {"LowBatteryThreshold", [](DeviceState& s) { s.LowBatteryThreshold = 20.1F; }, false},
      {"StatusBits", [](DeviceState& s) { s.StatusBits = 0x80; }, false},
  };
  // The two records start with different padding, and get their fields one by one.
  DeviceState base;
  DeviceState other;
  // Opposite padding makes the "nothing" row fail if SameBits compared the records' raw memory.
  // The fields are then assigned singly because copying a whole record could copy its padding too.
  std::memset(static_cast<void*>(&base), 0x00, sizeof base);
  std::memset(static_cast<void*>(&other), 0xFF, sizeof other);
  const auto fill = [nan](DeviceState& s) {
    s.BatteryVoltage = 26.8F;
    s.SupplyVoltage = 27.0F;
    s.ChargeCurrent = 0.0F;
    s.ChargePercent = 57.0F;
    // Both records get the same NaN, so a comparison with == would call them different even in the
    // "nothing" row.
    s.Temperature = nan;
    s.CapacityAh = 4;
    s.BatteryPolicy = 0;
    s.BacklightMode = 0;
    s.BuzzerMode = 0;
    s.LowBatteryThreshold = 20.0F;
    s.StatusBits = kBitMains;
  };
  fill(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Refilling undoes the previous row's change, so each row differs from `base` in one field at
    // most.
    fill(other);
    c.apply(other);
    EXPECT_EQ(SameBits(base, other), c.same);
    // The swapped order checks that the answer does not depend on which record comes first.
    EXPECT_EQ(SameBits(other, base), c.same);
  }
}

}  // namespace
}  // namespace zornik
