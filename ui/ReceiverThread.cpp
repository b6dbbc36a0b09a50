/*
 * Starts the receiver thread once, and stops it on request or on destruction.
 */
#include "ui/ReceiverThread.h"

#include <stdexcept>

namespace zornik::ui {

ReceiverThread::~ReceiverThread() {
  StopReceiver();
}

void ReceiverThread::Start() {
  if (process_) {
    return;
  }
  auto process = std::make_unique<SecondProcess>(port_, events_);
  if (!process->Resume()) {
    throw std::runtime_error("The receiver thread could not be started");
  }
  // Kept only after Resume succeeds, so a failed Start can be tried again.
  process_ = std::move(process);
}

void ReceiverThread::StopReceiver() {
  if (process_) {
    process_->StopReceiver();
  }
}

}  // namespace zornik::ui
