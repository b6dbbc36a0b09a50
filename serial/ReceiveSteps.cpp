#include "serial/ReceiveSteps.h"

namespace zornik {

std::span<std::uint8_t> ReceiveSteps::RoomForRead() {
  const std::uint32_t requests = port_.RequestCount();
  if (requests != requestsSeen_) {
    assembler_.Discard();
    requestsSeen_ = requests;
  }
  return assembler_.FreeSpace();
}

void ReceiveSteps::Received(std::size_t n) {
  assembler_.Commit(n);
  const ReplyOutcome outcome = assembler_.ApplyRules(events_.Scanning());
  switch (outcome.kind) {
    case ReplyKind::kScanAnswer:
      events_.ScanAnswer(outcome.address);
      break;
    case ReplyKind::kStatusReply:
      events_.StatusReply(outcome.statusByte);
      break;
    case ReplyKind::kRegisterReply:
      events_.RegisterReply(outcome.state);
      break;
    case ReplyKind::kNone:
    case ReplyKind::kOtherFrame:
      break;
  }
}

}  // namespace zornik
