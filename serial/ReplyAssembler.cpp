#include "serial/ReplyAssembler.h"

#include <algorithm>

#include "protocol/Frames.h"

namespace zornik {

void ReplyAssembler::Commit(std::size_t n) noexcept {
  count_ += std::min(n, Room());
}

namespace {

constexpr std::uint8_t kFirstSender = 1;
constexpr std::uint8_t kLastSender = 247;

// Bytes that begin like a status answer: a sender's address, then function 07 if it came.
bool NamesSender(const std::uint8_t* b, std::size_t count) {
  return count > 0 && b[0] >= kFirstSender && b[0] <= kLastSender &&
         (count == 1 || b[1] == kFunctionReadExceptionStatus);
}

ReplyOutcome Spoiled(const std::uint8_t* b, std::size_t count) {
  ReplyOutcome outcome;
  if (NamesSender(b, count)) {
    outcome.kind = ReplyKind::kSpoiledAnswer;
    outcome.address = b[0];
  }
  return outcome;
}

}  // namespace

ReplyOutcome ReplyAssembler::Discard(bool scanning) noexcept {
  const ReplyOutcome outcome = scanning ? Spoiled(buffer_.data(), count_) : ReplyOutcome{};
  Clear();
  fault_ = ReplyFault::kNone;
  return outcome;
}

void ReplyAssembler::Clear() noexcept {
  buffer_.fill(0);
  count_ = 0;
}

ReplyOutcome ReplyAssembler::ApplyRules(bool scanning) {
  ReplyOutcome outcome;
  const std::uint8_t* b = buffer_.data();
  fault_ = ReplyFault::kNone;

  if (count_ == kStatusReplyLength) {
    const bool checksumRight = CrcMatches(b, kStatusReplyLength);
    if (checksumRight) {
      outcome.address = b[0];
      if (b[1] == kFunctionReadExceptionStatus) {
        outcome.kind = scanning ? ReplyKind::kScanAnswer : ReplyKind::kStatusReply;
        outcome.statusByte = scanning ? std::uint8_t{0} : b[2];
      } else {
        outcome.kind = ReplyKind::kOtherFrame;
        fault_ = scanning ? ReplyFault::kNone : ReplyFault::kOtherFrame;
      }
      Clear();  // rules A and B: an accepted frame is taken out
    } else if (scanning) {
      outcome = Spoiled(b, count_);
      Clear();  // rule A: a garbled answer is dropped too, so the next answers are not lost
    } else {
      fault_ = ReplyFault::kStatusChecksum;
    }
    // rule B with a wrong checksum: the five bytes stay, the head of a longer reply
    return outcome;
  }

  // During a scan, two answers that came in one read (a late one and the next): the first five
  // bytes, when they are an answer, are taken out as one; the rest waits for the next pass.
  if (scanning && count_ > kStatusReplyLength && count_ < kRegisterReplyLength &&
      CrcMatches(b, kStatusReplyLength) && b[1] == kFunctionReadExceptionStatus) {
    outcome.kind = ReplyKind::kScanAnswer;
    outcome.address = b[0];
    std::copy(buffer_.begin() + kStatusReplyLength, buffer_.begin() + count_, buffer_.begin());
    count_ -= kStatusReplyLength;
    std::fill(buffer_.begin() + count_, buffer_.end(), std::uint8_t{0});
    return outcome;
  }

  if (count_ >= kRegisterReplyLength) {
    const bool checksumRight = CrcMatches(b, kRegisterReplyLength);
    if (checksumRight && b[1] == kFunctionReadHoldingRegisters) {
      outcome.kind = ReplyKind::kRegisterReply;
      outcome.address = b[0];
      outcome.state = DecodeRegisterReply(
          std::span<const std::uint8_t, kRegisterReplyLength>(b, kRegisterReplyLength));
    } else if (!scanning) {
      fault_ = checksumRight ? ReplyFault::kRegisterFunction : ReplyFault::kRegisterChecksum;
    }
    Clear();  // rule C: everything gathered goes, bytes beyond the 37th with it
  } else if (!scanning && count_ > kStatusReplyLength) {
    fault_ = ReplyFault::kBetweenLengths;
  }
  return outcome;
}

}  // namespace zornik
