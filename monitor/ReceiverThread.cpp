#include "monitor/ReceiverThread.h"

#include <stdexcept>

namespace zornik {

ReceiverThread::~ReceiverThread() {
  StopReceiver();
}

void ReceiverThread::Start() {
  if (process_) {
    return;
  }
  auto process = std::make_unique<SecondProcess>(port_, events_, seams_);
  if (!process->Resume()) {
    throw std::runtime_error("The receiver thread could not be started");
  }
  process_ = std::move(process);
  ++starts_;
}

void ReceiverThread::StopReceiver() {
  if (process_) {
    process_->StopReceiver();
    bytesBefore_ += process_->BytesReceived();
    process_.reset();
  }
}

}  // namespace zornik
