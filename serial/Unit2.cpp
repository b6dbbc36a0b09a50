// The receiver thread's life, the same on every system: started suspended, resumed once, stopped
// through the system's wake-up; the loop around the system's wait-and-read step.
#include "serial/Unit2.h"

#include <system_error>

#include "serial/ReceiveSteps.h"
#include "serial/ReceiverLine.h"

namespace zornik {

SecondProcess::SecondProcess(SerialPort& port, ReceiverEvents& events, ReceiverSeams seams)
    : port_(port), events_(events), seams_(std::move(seams)) {}

SecondProcess::~SecondProcess() {
  StopReceiver();
}

bool SecondProcess::Resume() {
  if (stopped_) {
    return false;
  }
  if (thread_.joinable()) {
    return true;
  }
  line_ = ReceiverLine::Make(port_, seams_);
  if (!line_) {
    return false;
  }
  try {
    thread_ = std::thread([this] { Execute(); });
  } catch (const std::system_error&) {
    line_.reset();
    return false;
  }
  return true;
}

void SecondProcess::StopReceiver() {
  stopped_ = true;
  if (!thread_.joinable()) {
    return;
  }
  terminated_.store(true, std::memory_order_release);
  line_->Wake();
  thread_.join();
  line_.reset();
}

void SecondProcess::Execute() {
  ReceiveSteps steps(port_, events_);
  const auto room = [&steps] { return steps.RoomForRead(); };
  while (!terminated_.load(std::memory_order_acquire)) {
    std::size_t got = 0;
    switch (line_->WaitAndRead(room, got)) {
      case ReceiverLine::Pass::kRead:
        bytesReceived_.fetch_add(got, std::memory_order_acq_rel);
        steps.Received(got);
        break;
      case ReceiverLine::Pass::kLost:
        port_.MarkLineLost();
        events_.LineLost();
        while (!terminated_.load(std::memory_order_acquire)) {
          line_->Park();
        }
        break;
      case ReceiverLine::Pass::kNothing:
      case ReceiverLine::Pass::kWoken:
        break;
    }
  }
}

}  // namespace zornik
