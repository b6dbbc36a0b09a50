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

void ReceiverOutcomes::ReplyFaulted(ReplyFault fault) {
  RequestTally& tally = flags_.Requests;
  switch (fault) {
    case ReplyFault::kStatusChecksum:
      tally.Spoiled(RequestFailure::kCrc, WatchAsk::kStatus);
      break;
    case ReplyFault::kBetweenLengths:
      tally.Spoiled(RequestFailure::kMalformed, WatchAsk::kStatus);
      break;
    case ReplyFault::kRegisterChecksum:
      tally.Spoiled(RequestFailure::kCrc, std::nullopt);
      break;
    case ReplyFault::kOtherFrame:
    case ReplyFault::kRegisterFunction:
      tally.Spoiled(RequestFailure::kMalformed, std::nullopt);
      break;
    case ReplyFault::kNone:
      break;
  }
}

void ReceiverOutcomes::StatusReply(std::uint8_t statusByte) {
  flags_.Requests.Answered(Asker::kPoll, 0);
  flags_.StatusDue.store(false);
  flags_.RegistersDue.store(true);
  flags_.Answered.store(true);
  flags_.Online.store(true);
  window_.SetLoadCaption((statusByte & kStatusLoadConnected) != 0 ? "" : kLoadDisconnected);
  if (news_ != nullptr) {
    news_->Tell(News::Status(statusByte));
  }
  WakeWatch();
}

void ReceiverOutcomes::RegisterReply(const DeviceState& state) {
  flags_.Requests.Answered(Asker::kPoll, 0);
  flags_.Answered.store(true);
  flags_.Online.store(true);
  flags_.StatusDue.store(true);
  flags_.RegistersDue.store(false);
  device_.Replace(state);
  if (news_ != nullptr) {
    news_->Tell(News::Registers(state));
  }
  WakeWatch();
}

// The chosen unit's exchange is over: the watch may take the line.
void ReceiverOutcomes::WakeWatch() {
  if (watch_ != nullptr && flags_.Watching.load()) {
    watch_->Wake();
  }
}

ReplyRoute ReceiverOutcomes::RouteOf(std::uint8_t address) const {
  if (!flags_.Watching.load()) {
    return ReplyRoute::kPoll;
  }
  if (address != 0 && address == flags_.WatchAsked.load()) {
    return ReplyRoute::kWatch;
  }
  return address == flags_.Chosen.load() ? ReplyRoute::kPoll : ReplyRoute::kNone;
}

void ReceiverOutcomes::WatchStatus(std::uint8_t address, std::uint8_t statusByte) {
  flags_.Requests.Answered(Asker::kWatch, address);
  flags_.WatchAnswered.store(address);
  if (watch_ != nullptr) {
    watch_->Status(address, statusByte);
    watch_->Wake();
  }
}

void ReceiverOutcomes::WatchRegisters(std::uint8_t address, const DeviceState& state) {
  flags_.Requests.Answered(Asker::kWatch, address);
  flags_.WatchAnswered.store(address);
  if (watch_ != nullptr) {
    watch_->Registers(address, state);
    watch_->Wake();
  }
}

void ReceiverOutcomes::LineLost() {
  flags_.Online.store(false);
  if (news_ != nullptr) {
    news_->Tell(News::Of(NewsKind::kLineLost));
  }
}

}  // namespace zornik
