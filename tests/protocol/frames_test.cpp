#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Crc16.h"
#include "protocol/Frames.h"

namespace zornik {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename Frame>
Bytes Sealed(Frame frame) {
  PutCrc(frame.data(), frame.size());
  return Bytes(frame.begin(), frame.end());
}

// Whole frames, checksum included. The last block comes from outside this code: the examples
// published with the Modbus serial-line documentation and the frames other masters put on the wire.
struct FrameCase {
  const char* name;
  Bytes built;     // what our builder + PutCrc produce (empty: no builder for this frame)
  Bytes expected;  // the bytes on the wire
};

TEST(Frames, RequestsAndKnownVectorsHoldByteForByte) {
  const FrameCase cases[] = {
      {"status query to 1", Sealed(BuildStatusQuery(1)), {0x01, 0x07, 0x41, 0xE2}},
      {"register read of 1",
       Sealed(BuildRegisterRead(1)),
       {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06}},
      {"capacity 4 to register 9 of 1",
       Sealed(BuildRegisterWrite(1, kRegCapacity, 4)),
       {0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, 0x04, 0xA7, 0x0A}},
      {"threshold 20.0 to 1",
       Sealed(BuildThresholdWrite(1, 20.0F)),
       {0x01, 0x10, 0x00, 0x0D, 0x00, 0x02, 0x04, 0x41, 0xA0, 0x00, 0x00, 0x26, 0x28}},
      // Computed by hand with the MSB-first form of the CRC over bit-reversed bytes.
      {"status query to 10", Sealed(BuildStatusQuery(10)), {0x0A, 0x07, 0x46, 0xD2}},
      {"published: read 3 registers from 108 of slave 17",
       {},
       {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}},
      {"published: write 2 registers from 1 of slave 17",
       {},
       {0x11, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02, 0xC6, 0xF0}},
      {"published: read 10 registers of slave 1",
       {},
       {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.built.empty()) {
      EXPECT_EQ(c.built, c.expected);
    }
    EXPECT_TRUE(CrcMatches(c.expected.data(), c.expected.size()));
    Bytes resealed = c.expected;
    resealed[resealed.size() - 1] ^= 0xFF;  // whatever the caller left there is replaced
    resealed[resealed.size() - 2] = 0x00;
    EXPECT_FALSE(CrcMatches(resealed.data(), resealed.size()));
    PutCrc(resealed.data(), resealed.size());
    EXPECT_EQ(resealed, c.expected);
  }
}

TEST(Crc16, StandardCheckValueAndEmptyAndNonPositiveCounts) {
  const std::string digits = "123456789";
  const auto* data = reinterpret_cast<const std::uint8_t*>(digits.data());
  EXPECT_EQ(Crc16(data, 9), 0x4B37);
  EXPECT_EQ(Crc16(data, 0), 0xFFFF);
  EXPECT_EQ(Crc16(data, -1), 0xFFFF);
  EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
  EXPECT_EQ(Crc16(data, INT16_MIN), 0xFFFF);
}

TEST(Frames, ReplyCheckComparesBothBytesAndIgnoresAddressAndByteCount) {
  // Status reply from address 12 (not the one polled) is accepted on its checksum alone.
  Bytes status = {0x0C, 0x07, 0x01, 0, 0};
  PutCrc(status.data(), status.size());
  EXPECT_TRUE(CrcMatches(status.data(), status.size()));
  for (std::size_t byte : {3U, 4U}) {
    Bytes bad = status;
    bad[byte] ^= 0x01;
    EXPECT_FALSE(CrcMatches(bad.data(), bad.size())) << "byte " << byte;
  }
  // An exception reply passes the checksum; its function code (0x87) is the receiver's business.
  Bytes exception = {0x01, 0x87, 0x01, 0, 0};
  PutCrc(exception.data(), exception.size());
  EXPECT_TRUE(CrcMatches(exception.data(), exception.size()));
  EXPECT_FALSE(CrcMatches(exception.data(), 1));
}

TEST(Frames, FloatsTravelMostSignificantByteFirst) {
  struct {
    float value;
    std::array<std::uint8_t, 4> wire;
  } const cases[] = {{20.0F, {0x41, 0xA0, 0x00, 0x00}},
                     {24.5F, {0x41, 0xC4, 0x00, 0x00}},
                     {-1.0F, {0xBF, 0x80, 0x00, 0x00}},
                     {0.0F, {0x00, 0x00, 0x00, 0x00}}};
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToWire(c.value), c.wire) << c.value;
    EXPECT_EQ(FloatFromWire(c.wire.data()), c.value);
  }
}

}  // namespace
}  // namespace zornik
