#include "monitor/ReceiverOutcomes.h"

#include <string>

namespace zornik {

bool ReceiverOutcomes::Scanning() const {
  return flags_.Scanning.load();
}

void ReceiverOutcomes::ScanAnswer(std::uint8_t address) {
  if (flags_.Scan.Answered(address)) {
    window_.AddDeviceEntry(std::to_string(unsigned{address}));
  }
}

void ReceiverOutcomes::ScanSpoiled(std::uint8_t address) {
  flags_.Scan.Spoiled(address);
}

void ReceiverOutcomes::StatusReply(std::uint8_t statusByte) {
  flags_.StatusDue.store(false);
  flags_.RegistersDue.store(true);
  flags_.Answered.store(true);
  flags_.Online.store(true);
  window_.SetLoadCaption((statusByte & kStatusLoadConnected) != 0 ? "" : kLoadDisconnected);
  if (news_ != nullptr) {
    news_->Tell(News::Status(statusByte));
  }
}

void ReceiverOutcomes::RegisterReply(const DeviceState& state) {
  flags_.Answered.store(true);
  flags_.Online.store(true);
  flags_.StatusDue.store(true);
  flags_.RegistersDue.store(false);
  device_.Replace(state);
  if (news_ != nullptr) {
    news_->Tell(News::Registers(state));
  }
}

void ReceiverOutcomes::LineLost() {
  flags_.Online.store(false);
  if (news_ != nullptr) {
    news_->Tell(News::Of(NewsKind::kLineLost));
  }
}

}  // namespace zornik
