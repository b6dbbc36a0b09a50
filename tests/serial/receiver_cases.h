// The receiver's cases: what the line brings, one read at a time, and what each read must make
// the receiver recognise. Shared by every receiver build (the assembler tests here, and any
// system's receiver run against a real or emulated line), so it holds data only.
//
// Frames are written out byte by byte; their checksums were computed with an independent,
// table-driven CRC-16/MODBUS (and agree with the published vectors 01 07 41 E2 and
// 01 03 00 00 00 10 44 06).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "protocol/DeviceState.h"
#include "serial/ReplyAssembler.h"

namespace zornik::receiver_cases {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

inline Bytes Filler(std::size_t count, std::uint8_t value = 0x55) {
  return Bytes(count, value);
}

// The bytes gathered so far: the Count() bytes right before the free space.
inline Bytes Gathered(ReplyAssembler& assembler) {
  const std::uint8_t* const end = assembler.FreeSpace().data();
  return Bytes(end - assembler.Count(), end);
}

// One read as the receiver makes it: the line's bytes into the assembler's free space, as many as
// there is room for, then counted. Returns how many it took.
inline std::size_t Read(ReplyAssembler& assembler, std::span<const std::uint8_t> bytes) {
  const std::span<std::uint8_t> room = assembler.FreeSpace();
  const std::size_t taken = std::min(bytes.size(), room.size());
  std::copy_n(bytes.begin(), taken, room.begin());
  assembler.Commit(taken);
  return taken;
}

// Status replies (function 07): address, 07, status byte, CRC lo, CRC hi.
inline const Bytes kStatusLoadOn = {0x01, 0x07, 0x01, 0xE3, 0xF0};   // address 1, load connected
inline const Bytes kStatusLoadOff = {0x01, 0x07, 0x00, 0x22, 0x30};  // address 1, load cut off
inline const Bytes kStatusFrom12 = {0x0C, 0x07, 0x01, 0x72, 0x33};
inline const Bytes kStatusFrom247 = {0xF7, 0x07, 0x00, 0xC2, 0x02};
inline const Bytes kStatusFrom0 = {0x00, 0x07, 0x01, 0xB2, 0x30};
// kStatusLoadOn with its last byte damaged.
inline const Bytes kStatusGarbled = {0x01, 0x07, 0x01, 0xE3, 0xF1};
// Exception reply to function 07 (87, code 01) with a right checksum.
inline const Bytes kException = {0x01, 0x87, 0x01, 0x82, 0x30};
// Acknowledgement of a one-register write (function 16, register 9, one register).
inline const Bytes kWriteAck = {0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0xD1, 0xCB};

// Register reply from address 1: battery 24.5 V, supply 230 V, charge current 1.5 A, charge 87 %,
// temperature 25 degrees, capacity 7 Ah, policy 1, backlight 0, buzzer 1, threshold 21.0 V,
// status bits 0D.
inline const Bytes kRegisters = {0x01, 0x03, 0x20, 0x41, 0xC4, 0x00, 0x00, 0x43, 0x66, 0x00,
                                 0x00, 0x3F, 0xC0, 0x00, 0x00, 0x00, 0x57, 0x41, 0xC8, 0x00,
                                 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x41,
                                 0xA8, 0x00, 0x00, 0x00, 0x0D, 0x71, 0xA4};
// The same registers from address 9.
inline const Bytes kRegistersFrom9 = {0x09, 0x03, 0x20, 0x41, 0xC4, 0x00, 0x00, 0x43, 0x66, 0x00,
                                      0x00, 0x3F, 0xC0, 0x00, 0x00, 0x00, 0x57, 0x41, 0xC8, 0x00,
                                      0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x41,
                                      0xA8, 0x00, 0x00, 0x00, 0x0D, 0x18, 0x65};
// The same with a byte count of 1E instead of 20 (and its own right checksum).
inline const Bytes kRegistersOddCount = {0x01, 0x03, 0x1E, 0x41, 0xC4, 0x00, 0x00, 0x43, 0x66, 0x00,
                                         0x00, 0x3F, 0xC0, 0x00, 0x00, 0x00, 0x57, 0x41, 0xC8, 0x00,
                                         0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x41,
                                         0xA8, 0x00, 0x00, 0x00, 0x0D, 0x38, 0x6D};
// The same with function 04 (and its own right checksum).
inline const Bytes kRegistersFunction4 = {
    0x01, 0x04, 0x20, 0x41, 0xC4, 0x00, 0x00, 0x43, 0x66, 0x00, 0x00, 0x3F, 0xC0,
    0x00, 0x00, 0x00, 0x57, 0x41, 0xC8, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x01, 0x41, 0xA8, 0x00, 0x00, 0x00, 0x0D, 0x70, 0xA7};

inline DeviceState RegistersState() {
  DeviceState s;
  s.BatteryVoltage = 24.5F;
  s.SupplyVoltage = 230.0F;
  s.ChargeCurrent = 1.5F;
  s.ChargePercent = 87.0F;
  s.Temperature = 25.0F;
  s.CapacityAh = 7;
  s.BatteryPolicy = 1;
  s.BacklightMode = 0;
  s.BuzzerMode = 1;
  s.LowBatteryThreshold = 21.0F;
  s.StatusBits = 0x0D;
  return s;
}

// Expected outcomes of one pass.
inline ReplyOutcome Nothing() {
  return {};
}
inline ReplyOutcome ScanAnswer(std::uint8_t address) {
  return {ReplyKind::kScanAnswer, address, 0, {}};
}
inline ReplyOutcome Status(std::uint8_t address, std::uint8_t statusByte) {
  return {ReplyKind::kStatusReply, address, statusByte, {}};
}
inline ReplyOutcome Registers(std::uint8_t address) {
  return {ReplyKind::kRegisterReply, address, 0, RegistersState()};
}
inline ReplyOutcome OtherFrame(std::uint8_t address) {
  return {ReplyKind::kOtherFrame, address, 0, {}};
}
inline ReplyOutcome Spoiled(std::uint8_t address) {
  return {ReplyKind::kSpoiledAnswer, address, 0, {}};
}

// One step: either a read that brings `bytes` (the Scanning flag as given), after which the
// receiver has recognised `expect` and keeps `countAfter` bytes; or a new request going out,
// which drops what was gathered and, during a scan, reports `expect` of the bytes dropped.
struct Step {
  bool newRequest = false;
  bool scanning = false;
  Bytes bytes;
  ReplyOutcome expect;
  std::size_t countAfter = 0;
};

inline Step Read(Bytes bytes, ReplyOutcome expect, std::size_t countAfter) {
  return {false, false, std::move(bytes), std::move(expect), countAfter};
}
inline Step ScanRead(Bytes bytes, ReplyOutcome expect, std::size_t countAfter) {
  return {false, true, std::move(bytes), std::move(expect), countAfter};
}
inline Step NewRequest() {
  return {true, false, {}, {}, 0};
}
inline Step ScanNewRequest(ReplyOutcome expect) {
  return {true, true, {}, std::move(expect), 0};
}

struct Case {
  std::string name;  // letters, digits and underscores
  std::vector<Step> steps;
};

// Test runners print a case by its name.
inline void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

inline std::vector<Case> AllCases() {
  const Bytes& S = kStatusLoadOn;
  const Bytes& R = kRegisters;
  return {
      // Rule B: the status reply outside a scan.
      {"StatusReplyWhole", {Read(S, Status(1, 0x01), 0)}},
      {"StatusReplyLoadCutOff", {Read(kStatusLoadOff, Status(1, 0x00), 0)}},
      {"StatusReplySplitThreeTwo",
       {Read(Slice(S, 0, 3), Nothing(), 3), Read(Slice(S, 3, 2), Status(1, 0x01), 0)}},
      {"StatusReplyByteByByte",
       {Read({S[0]}, Nothing(), 1), Read({S[1]}, Nothing(), 2), Read({S[2]}, Nothing(), 3),
        Read({S[3]}, Nothing(), 4), Read({S[4]}, Status(1, 0x01), 0)}},
      {"StatusReplyAddressNeverChecked",
       {Read(kStatusFrom247, Status(247, 0x00), 0), Read(kStatusFrom0, Status(0, 0x01), 0)}},
      {"StatusRepliesOneAfterAnother",
       {Read(S, Status(1, 0x01), 0), Read(kStatusLoadOff, Status(1, 0x00), 0),
        Read(S, Status(1, 0x01), 0)}},
      {"StatusReplyGarbledIsKeptAsHeadOfLongerReply",
       {Read(kStatusGarbled, Nothing(), 5), Read(kStatusGarbled, Nothing(), 10)}},
      {"ExceptionReplyIsTakenOutAndChangesNothing",
       {Read(kException, OtherFrame(1), 0), Read(S, Status(1, 0x01), 0)}},
      // Six bytes in one read are not a status reply; they stay until 37 have gathered, and a
      // gathering that is no reply reports nothing.
      {"SixBytesInOneReadAreNotRecognised",
       {Read(Join({S, {0x00}}), Nothing(), 6), Read(S, Nothing(), 11),
        Read(Filler(26), Nothing(), 0), Read(S, Status(1, 0x01), 0)}},

      // Rule A: answers during a scan.
      {"ScanAnswer", {ScanRead(kStatusFrom12, ScanAnswer(12), 0)}},
      {"ScanAnswerGivesTheAddressItCarries",
       {NewRequest(), ScanRead(kStatusFrom12, ScanAnswer(12), 0), NewRequest(),
        ScanRead(kStatusFrom247, ScanAnswer(247), 0)}},
      {"ScanAnswerSplitThreeTwo",
       {ScanRead(Slice(kStatusFrom12, 0, 3), Nothing(), 3),
        ScanRead(Slice(kStatusFrom12, 3, 2), ScanAnswer(12), 0)}},
      {"ScanAnswerIsNoStatusReply", {ScanRead(S, ScanAnswer(1), 0), Read(S, Status(1, 0x01), 0)}},
      {"ExceptionReplyDuringScanAddsNothing", {ScanRead(kException, OtherFrame(1), 0)}},
      // A garbled answer drops its five bytes, so the answers after it are still found; it is
      // reported spoiled from the address it begins with.
      {"GarbledScanAnswerIsDroppedWhole",
       {ScanRead(kStatusGarbled, Spoiled(1), 0), ScanRead(kStatusFrom12, ScanAnswer(12), 0),
        ScanRead(kStatusGarbled, Spoiled(1), 0), ScanRead(kStatusFrom247, ScanAnswer(247), 0)}},
      {"GarbledScanAnswerSplitIsDroppedWhole",
       {ScanRead(Slice(kStatusGarbled, 0, 2), Nothing(), 2),
        ScanRead(Slice(kStatusGarbled, 2, 3), Spoiled(1), 0),
        ScanRead(kStatusFrom12, ScanAnswer(12), 0)}},
      // Five bad bytes that do not begin like a status answer name no sender.
      {"GarbledScanBytesWithoutSenderReportNothing",
       {ScanRead({0x00, 0x07, 0x01, 0x00, 0x00}, Nothing(), 0),
        ScanRead({0xF8, 0x07, 0x01, 0x00, 0x00}, Nothing(), 0),
        ScanRead({0x05, 0x03, 0x01, 0x00, 0x00}, Nothing(), 0)}},

      // Rule C: the register reply.
      {"RegisterReplyWhole", {Read(R, Registers(1), 0)}},
      {"RegisterReplyAddressNeverChecked", {Read(kRegistersFrom9, Registers(9), 0)}},
      {"RegisterReplyByteCountNotChecked", {Read(kRegistersOddCount, Registers(1), 0)}},
      {"RegisterReplyFiveThenThirtyTwo",
       {Read(Slice(R, 0, 5), Nothing(), 5), Read(Slice(R, 5, 32), Registers(1), 0)}},
      {"RegisterReplyInThreePieces",
       {Read(Slice(R, 0, 1), Nothing(), 1), Read(Slice(R, 1, 20), Nothing(), 21),
        Read(Slice(R, 21, 16), Registers(1), 0)}},
      {"RegisterReplyDuringScanIsDecoded", {ScanRead(R, Registers(1), 0)}},
      {"FortyBytesFirstThirtySevenDecodedRestDropped",
       {Read(Join({R, {0xAA, 0xBB, 0xCC}}), Registers(1), 0), Read(S, Status(1, 0x01), 0)}},
      {"RegisterReplyWithOtherFunctionReportsNothing",
       {Read(kRegistersFunction4, Nothing(), 0), Read(R, Registers(1), 0)}},
      // Thirty-seven bytes of garbage are dropped (resynchronisation) but report nothing.
      {"GarbageIsDroppedSilently",
       {Read(Filler(37), Nothing(), 0), Read(Filler(36, 0x00), Nothing(), 36),
        Read({0x00}, Nothing(), 0), Read(R, Registers(1), 0)}},
      {"DamagedRegisterReplyReportsNothing",
       {Read(Join({Slice(R, 0, 36), {0x00}}), Nothing(), 0), Read(R, Registers(1), 0)}},
      {"StatusReplyJoinedToRegisterReplyIsLost",
       {Read(Join({S, R}), Nothing(), 0), Read(R, Registers(1), 0)}},

      // A new request starts a new reply: whatever was gathered before it is dropped.
      {"WriteAcknowledgementThenStatusReply",
       {Read(kWriteAck, Nothing(), 8), NewRequest(), Read(S, Status(1, 0x01), 0)}},
      {"WriteAcknowledgementThenRegisterReply",
       {Read(kWriteAck, Nothing(), 8), NewRequest(), Read(R, Registers(1), 0)}},
      {"StrayByteThenRequestThenStatusReply",
       {Read({0x00}, Nothing(), 1), NewRequest(), Read(S, Status(1, 0x01), 0)}},
      {"PartialReplyDroppedByNewRequest",
       {Read(Slice(R, 0, 20), Nothing(), 20), NewRequest(), Read(S, Status(1, 0x01), 0)}},
      {"GarbledScanAnswerThenNextAddress",
       {ScanRead(Slice(kStatusFrom12, 0, 4), Nothing(), 4), ScanNewRequest(Spoiled(12)),
        ScanRead(kStatusFrom247, ScanAnswer(247), 0)}},
      {"ScanAnswerCutAfterItsAddressIsSpoiled",
       {ScanRead(Slice(kStatusFrom247, 0, 1), Nothing(), 1), ScanNewRequest(Spoiled(247))}},
      {"StrayByteBeforeAScanRequestNamesNoSender",
       {ScanRead({0x00}, Nothing(), 1), ScanNewRequest(Nothing()),
        ScanRead({0x0C, 0x03}, Nothing(), 2), ScanNewRequest(Nothing())}},
      // Without a request in between the bytes stay where they are.
      {"WriteAcknowledgementWithoutRequestSpoilsNextReply",
       {Read(kWriteAck, Nothing(), 8), Read(S, Nothing(), 13)}},
  };
}

}  // namespace zornik::receiver_cases
