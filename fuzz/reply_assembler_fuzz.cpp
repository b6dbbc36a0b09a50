// The reply assembler against bytes from the line, read in pieces.
//
// The input is a series of reads, each a control byte and then the bytes of the read:
//   bit 7    the scan flag for this read;
//   bit 6    a request went out before it: what was gathered is discarded, as the receiver does;
//   bits 0-5 the read's length, 63 meaning as much as there is room for (and, when that fills
//            the buffer, one more byte counted, which it must not take).
// Each read goes in as the receiver puts it (into the free space, counted, one pass of the rules,
// and further passes while scan answers that came together are taken out). Beside the assembler
// runs a copy of the bytes gathered and the rules as the header states them; any difference
// aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "protocol/DeviceState.h"
#include "protocol/Frames.h"
#include "serial/ReplyAssembler.h"

namespace zornik::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS bit by bit, apart from the protocol library's.
bool ChecksumRight(const Bytes& b, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i + 2 < length; ++i) {
    crc ^= b[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return b[length - 2] == (crc & 0xFF) && b[length - 1] == (crc >> 8);
}

// Dropped bytes that name their sender during a scan: an address from 1 to 247, then 07 if more.
bool NamesSender(const Bytes& b) {
  return !b.empty() && b[0] >= 1 && b[0] <= 247 &&
         (b.size() == 1 || b[1] == kFunctionReadExceptionStatus);
}

struct Expected {
  ReplyOutcome outcome;
  ReplyFault fault = ReplyFault::kNone;
  Bytes kept;
};

// One pass of rules A, A', B and C over the bytes gathered, as the header words them.
Expected Rules(const Bytes& b, bool scanning) {
  Expected e;
  e.kept = b;
  const std::size_t n = b.size();
  if (n == kStatusReplyLength) {
    if (ChecksumRight(b, n)) {
      e.outcome.address = b[0];
      if (b[1] == kFunctionReadExceptionStatus) {
        e.outcome.kind = scanning ? ReplyKind::kScanAnswer : ReplyKind::kStatusReply;
        e.outcome.statusByte = scanning ? 0 : b[2];
      } else {
        e.outcome.kind = ReplyKind::kOtherFrame;
        e.fault = scanning ? ReplyFault::kNone : ReplyFault::kOtherFrame;
      }
      e.kept.clear();
    } else if (scanning) {
      if (NamesSender(b)) {
        e.outcome.kind = ReplyKind::kSpoiledAnswer;
        e.outcome.address = b[0];
      }
      e.kept.clear();
    } else {
      e.fault = ReplyFault::kStatusChecksum;
    }
  } else if (scanning && n > kStatusReplyLength && n < kRegisterReplyLength &&
             ChecksumRight(b, kStatusReplyLength) && b[1] == kFunctionReadExceptionStatus) {
    e.outcome.kind = ReplyKind::kScanAnswer;
    e.outcome.address = b[0];
    e.kept.erase(e.kept.begin(), e.kept.begin() + kStatusReplyLength);
  } else if (n >= kRegisterReplyLength) {
    const bool right = ChecksumRight(b, kRegisterReplyLength);
    if (right && b[1] == kFunctionReadHoldingRegisters) {
      e.outcome.kind = ReplyKind::kRegisterReply;
      e.outcome.address = b[0];
      e.outcome.state = DecodeRegisterReply(
          std::span<const std::uint8_t, kRegisterReplyLength>(b.data(), kRegisterReplyLength));
    } else if (!scanning) {
      e.fault = right ? ReplyFault::kRegisterFunction : ReplyFault::kRegisterChecksum;
    }
    e.kept.clear();
  } else if (!scanning && n > kStatusReplyLength) {
    e.fault = ReplyFault::kBetweenLengths;
  }
  return e;
}

class Checked {
 public:
  Checked() : base_(assembler_.FreeSpace().data()) {}

  std::size_t Room() const { return assembler_.Room(); }

  void NewRequest(bool scanning) {
    const bool spoiled = scanning && !shadow_.empty();
    const ReplyOutcome outcome = assembler_.Discard(spoiled);
    ReplyOutcome expected;
    if (spoiled && NamesSender(shadow_)) {
      expected.kind = ReplyKind::kSpoiledAnswer;
      expected.address = shadow_[0];
    }
    Require(outcome == expected, "a discard reports other than the bytes it drops");
    Require(assembler_.Fault() == ReplyFault::kNone, "a fault told after a discard");
    shadow_.clear();
    CheckGathered();
  }

  // A read of `bytes` (as many as there is room for); `overcount`: one more byte counted once the
  // buffer is full.
  void Read(std::span<const std::uint8_t> bytes, bool scanning, bool overcount) {
    const std::span<std::uint8_t> room = assembler_.FreeSpace();
    const std::size_t taken = std::min(bytes.size(), room.size());
    std::copy_n(bytes.begin(), taken, room.begin());
    assembler_.Commit(taken);
    shadow_.insert(shadow_.end(), bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    if (overcount && assembler_.Room() == 0) {
      assembler_.Commit(1);
      Require(assembler_.Count() == ReplyAssembler::kCapacity, "a full buffer counted past it");
    }
    CheckGathered();
    ReplyKind kind = Pass(scanning);
    while (kind == ReplyKind::kScanAnswer && assembler_.Count() >= kStatusReplyLength) {
      kind = Pass(scanning);
    }
  }

 private:
  ReplyKind Pass(bool scanning) {
    const Expected e = Rules(shadow_, scanning);
    const ReplyOutcome outcome = assembler_.ApplyRules(scanning);
    const ReplyOutcome& want = e.outcome;
    Require(outcome.kind == want.kind, "a pass recognises other than the rules say");
    Require(outcome.address == want.address, "a pass reports another address");
    Require(outcome.statusByte == want.statusByte, "a pass reports another status byte");
    // The same decoding of the same 37 bytes (a NaN reading is not equal even to itself).
    Require(!(want.state == want.state) || outcome.state == want.state,
            "a register reply decoded from other bytes");
    Require(assembler_.Fault() == e.fault, "a pass tells another fault");
    Require(!scanning || assembler_.Fault() == ReplyFault::kNone, "a fault told during a scan");
    Require(assembler_.Count() <= ReplyAssembler::kMostKept, "more kept after a pass than 36");
    shadow_ = e.kept;
    CheckGathered();
    return outcome.kind;
  }

  // The count, the room and the free space agree, and the bytes gathered are the ones kept.
  void CheckGathered() {
    Require(assembler_.Count() <= ReplyAssembler::kCapacity, "more held than the capacity");
    Require(assembler_.Count() + assembler_.Room() == ReplyAssembler::kCapacity,
            "count and room do not make the capacity");
    const std::span<std::uint8_t> free = assembler_.FreeSpace();
    Require(free.size() == assembler_.Room(), "the free space is not the room");
    Require(free.data() == base_ + assembler_.Count(), "the free space is not after the count");
    Require(assembler_.Count() == shadow_.size(), "the count is not the bytes gathered");
    Require(std::equal(shadow_.begin(), shadow_.end(), base_), "the bytes gathered changed");
  }

  ReplyAssembler assembler_;
  const std::uint8_t* const base_;
  Bytes shadow_;
};

}  // namespace
}  // namespace zornik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zornik::fuzz::Checked checked;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = data[at++];
    const bool scanning = (control & 0x80U) != 0;
    const std::size_t code = control & 0x3FU;
    if ((control & 0x40U) != 0) {
      checked.NewRequest(scanning);
    }
    const std::size_t length = std::min(code == 0x3F ? checked.Room() : code, size - at);
    checked.Read({data + at, length}, scanning, code == 0x3F);
    at += length;
  }
  return 0;
}
