// The slave side of Modbus RTU for the simulated units: who a request is for, and what a unit
// answers to function 07 (status byte), 03 (registers 0-15) and 16 (registers 9-14).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "tools/sim/UpsModel.h"

namespace zornik::sim {

using Bytes = std::vector<std::uint8_t>;
using Units = std::map<std::uint8_t, UpsModel>;  // by slave address, 1 to 247

enum ExceptionCode : std::uint8_t {
  kIllegalFunction = 0x01,
  kIllegalDataAddress = 0x02,
  kIllegalDataValue = 0x03,
  kDeviceFailure = 0x04,
};

inline constexpr std::uint8_t kBroadcastAddress = 0;
inline constexpr std::size_t kMinFrameLength = 4;    // address, function, checksum
inline constexpr std::size_t kMaxFrameLength = 256;  // the largest RTU frame
inline constexpr std::uint16_t kMaxReadCount = 125;
inline constexpr std::uint16_t kMaxWriteCount = 123;

// Who a delimited request is for. kNobody: too short, a wrong checksum or an address no unit
// has; such a request gets no answer.
enum class Addressee { kNobody, kUnit, kBroadcast };
Addressee AddresseeOf(std::span<const std::uint8_t> frame, const Units& units);

// Carries out a request with a right checksum addressed to `unit` and returns the reply,
// checksum included: the normal answer or an exception reply.
Bytes AnswerRequest(std::span<const std::uint8_t> frame, UpsModel& unit);

// Carries out a broadcast (address 0): a valid function-16 write goes to every unit; nothing
// else has any effect. A broadcast is never answered.
void ApplyBroadcast(std::span<const std::uint8_t> frame, Units& units);

// The whole rule in one call: the reply to send, or nothing.
std::optional<Bytes> HandleRequest(std::span<const std::uint8_t> frame, Units& units);

// An exception reply: address, function with bit 7 set, code, checksum.
Bytes ExceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code);

// How long a request of this function is, from the bytes seen so far; 0 when the function does
// not fix it or not enough bytes are in yet (a slave then waits for the line to fall silent).
std::size_t ExpectedRequestLength(std::span<const std::uint8_t> head);

}  // namespace zornik::sim
