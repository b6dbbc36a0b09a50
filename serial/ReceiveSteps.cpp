#include "serial/ReceiveSteps.h"

#include "protocol/Frames.h"

namespace zornik {

std::span<std::uint8_t> ReceiveSteps::RoomForRead() {
  const std::uint32_t requests = port_.RequestCount();
  if (requests != requestsSeen_) {
    Report(assembler_.Discard(assembler_.Count() > 0 && events_.Scanning()));
    requestsSeen_ = requests;
  }
  return assembler_.FreeSpace();
}

void ReceiveSteps::Received(std::size_t n) {
  assembler_.Commit(n);
  ReplyOutcome outcome = assembler_.ApplyRules(events_.Scanning());
  Report(outcome);
  // Scan answers that came together in one read: each is taken in turn.
  while (outcome.kind == ReplyKind::kScanAnswer && assembler_.Count() >= kStatusReplyLength) {
    outcome = assembler_.ApplyRules(events_.Scanning());
    Report(outcome);
  }
}

void ReceiveSteps::Report(const ReplyOutcome& outcome) {
  switch (outcome.kind) {
    case ReplyKind::kScanAnswer:
      events_.ScanAnswer(outcome.address);
      break;
    case ReplyKind::kStatusReply:
      switch (events_.RouteOf(outcome.address)) {
        case ReplyRoute::kPoll:
          events_.StatusReply(outcome.statusByte);
          break;
        case ReplyRoute::kWatch:
          events_.WatchStatus(outcome.address, outcome.statusByte);
          break;
        case ReplyRoute::kNone:
          break;
      }
      break;
    case ReplyKind::kRegisterReply:
      switch (events_.RouteOf(outcome.address)) {
        case ReplyRoute::kPoll:
          events_.RegisterReply(outcome.state);
          break;
        case ReplyRoute::kWatch:
          events_.WatchRegisters(outcome.address, outcome.state);
          break;
        case ReplyRoute::kNone:
          break;
      }
      break;
    case ReplyKind::kSpoiledAnswer:
      events_.ScanSpoiled(outcome.address);
      break;
    case ReplyKind::kNone:
    case ReplyKind::kOtherFrame:
      break;
  }
}

}  // namespace zornik
