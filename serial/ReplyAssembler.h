// Gathers the bytes the receiver reads from the line and recognises the two replies the monitor
// accepts: the 5-byte status reply (function 07) and the 37-byte register reply (function 03).
// Pure logic: no operating-system calls, no threads, no locks. One instance lives in the receiver
// thread; tests and benchmarks feed it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/DeviceState.h"

namespace zornik {

enum class ReplyKind : std::uint8_t {
  kNone,           // nothing recognised in this pass
  kScanAnswer,     // during a scan: a 5-byte answer with the right checksum and function 07
  kStatusReply,    // outside a scan: a 5-byte reply with the right checksum and function 07
  kRegisterReply,  // a 37-byte reply with the right checksum and function 03
  kOtherFrame,     // a 5-byte frame with the right checksum and another function (an exception
                   // reply, say): dropped, and it changes nothing
  kSpoiledAnswer,  // during a scan: bytes dropped without making an answer (a wrong checksum, or
                   // a frame cut short by the next request) that name their sender: the first
                   // byte is an address from 1 to 247 and the second, when there, is 07
};

// Outside a scan, what a pass of the rules found wrong with the bytes gathered when they make no
// accepted reply. It is only told: which bytes are kept or dropped is the same with every fault.
enum class ReplyFault : std::uint8_t {
  kNone,
  kStatusChecksum,    // rule B: five bytes with a wrong checksum (kept: the head of a register
                      // reply, or a status reply spoiled)
  kBetweenLengths,    // 6 to 36 bytes kept: longer than a status reply, shorter than a register
                      // reply (a register reply on its way, or no reply)
  kOtherFrame,        // rule B: five bytes with the right checksum and another function than 07
                      // (an exception reply, say), dropped
  kRegisterChecksum,  // rule C: the first 37 bytes with a wrong checksum, dropped
  kRegisterFunction,  // rule C: the first 37 bytes with the right checksum and another function
                      // than 03, dropped
};

struct ReplyOutcome {
  ReplyKind kind = ReplyKind::kNone;
  std::uint8_t address = 0;     // byte 0 of a recognised or other frame (never checked)
  std::uint8_t statusByte = 0;  // byte 2 of a status reply
  DeviceState state{};          // a register reply, decoded

  friend bool operator==(const ReplyOutcome&, const ReplyOutcome&) = default;
};

// The buffer holds at most kCapacity bytes; bytes are always added at position Count().
//
// ApplyRules runs once per pass, after the bytes of one read have been added:
//   A (count 5, scanning): checksum right and function 07 -> scan answer. In every case the five
//     bytes are dropped, so that the next answers of the scan start from an empty buffer; five
//     bytes with a wrong checksum that name their sender are a spoiled answer from that address.
//   A' (count 6 to 36, scanning): when the first five bytes are an answer (checksum right,
//     function 07), they are a scan answer and are taken out; the rest stays (two answers that
//     came in one read: ApplyRules again gives the second).
//   B (count 5, not scanning): checksum right -> the five bytes are dropped; with function 07 they
//     are a status reply. A wrong checksum keeps them: they may be the head of a register reply.
//   C (count 37 or more): the first 37 bytes are a register reply when their checksum is right and
//     byte 1 is 03; everything gathered is dropped in every case (resynchronisation), and a
//     garbled gathering reports nothing.
// Any other count keeps the bytes for the next pass. After ApplyRules the count is at most 36.
class ReplyAssembler {
 public:
  static constexpr std::size_t kCapacity = 255;
  static constexpr std::size_t kMostKept = 36;  // count after any pass

  std::size_t Count() const noexcept { return count_; }
  std::size_t Room() const noexcept { return kCapacity - count_; }

  // Where the next read goes: the Room() free bytes after the gathered ones.
  std::span<std::uint8_t> FreeSpace() noexcept { return {buffer_.data() + count_, Room()}; }
  // Counts `n` bytes that a read put into FreeSpace(); more than Room() counts as Room().
  void Commit(std::size_t n) noexcept;

  // Drops whatever has been gathered: a new request has gone out, so a partial reply gathered
  // before it can only spoil the answer to the new one. During a scan (`scanning`), bytes dropped
  // that name their sender are reported as a spoiled answer from that address.
  ReplyOutcome Discard(bool scanning = false) noexcept;

  // Applies rules A, B and C in this order. `scanning` is the Scanning flag read for this pass.
  ReplyOutcome ApplyRules(bool scanning);
  // What the last ApplyRules found wrong outside a scan; kNone during a scan and after Discard.
  ReplyFault Fault() const noexcept { return fault_; }

 private:
  void Clear() noexcept;

  std::array<std::uint8_t, kCapacity> buffer_{};
  std::size_t count_ = 0;
  ReplyFault fault_ = ReplyFault::kNone;
};

}  // namespace zornik
