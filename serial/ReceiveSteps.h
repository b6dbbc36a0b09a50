// The part of the receive loop that is the same on every system: a new request starts a new reply,
// the bytes of each read go through the reply rules, and what they recognise is reported. Used by
// the receiver thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "serial/ReceiverEvents.h"
#include "serial/ReplyAssembler.h"
#include "serial/SerialPort.h"

namespace zornik {

class ReceiveSteps {
 public:
  ReceiveSteps(const SerialPort& port, ReceiverEvents& events)
      : port_(port), events_(events), requestsSeen_(port.RequestCount()) {}

  // Where the next read puts its bytes: at most the room left in the reply buffer. When a request
  // was sent since the last read, the partial reply gathered before it (an acknowledgement nobody
  // waits for, a stray byte) is discarded first, so it cannot spoil the answer; during a scan, an
  // answer cut short so is reported as spoiled.
  std::span<std::uint8_t> RoomForRead();

  // `n` bytes were read into that room: applies the reply rules and reports an accepted reply, a
  // spoiled scan answer, or (outside a scan) bytes that make no accepted reply.
  void Received(std::size_t n);

 private:
  void Report(const ReplyOutcome& outcome);
  void Route(const ReplyOutcome& outcome);

  const SerialPort& port_;
  ReceiverEvents& events_;
  ReplyAssembler assembler_;
  std::uint32_t requestsSeen_;
};

}  // namespace zornik
