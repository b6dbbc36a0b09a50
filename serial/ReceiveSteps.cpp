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
  if (assembler_.Fault() != ReplyFault::kNone) {
    events_.ReplyFaulted(assembler_.Fault());
  }
  // Scan answers that came together in one read: each is taken in turn.
  while (outcome.kind == ReplyKind::kScanAnswer && assembler_.Count() >= kStatusReplyLength) {
    outcome = assembler_.ApplyRules(events_.Scanning());
    Report(outcome);
  }
}

// A status or register reply, to the poll or the watch as its address says.
void ReceiveSteps::Route(const ReplyOutcome& outcome) {
  const bool status = outcome.kind == ReplyKind::kStatusReply;
  switch (events_.RouteOf(outcome.address)) {
    case ReplyRoute::kPoll:
      if (status) {
        events_.StatusReply(outcome.statusByte);
      } else {
        events_.RegisterReply(outcome.state);
      }
      break;
    case ReplyRoute::kWatch:
      if (status) {
        events_.WatchStatus(outcome.address, outcome.statusByte);
      } else {
        events_.WatchRegisters(outcome.address, outcome.state);
      }
      break;
    case ReplyRoute::kNone:
      break;
  }
}

void ReceiveSteps::Report(const ReplyOutcome& outcome) {
  switch (outcome.kind) {
    case ReplyKind::kScanAnswer:
      events_.ScanAnswer(outcome.address);
      break;
    case ReplyKind::kStatusReply:
    case ReplyKind::kRegisterReply:
      Route(outcome);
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
