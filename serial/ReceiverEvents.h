// The interface: what the receiver thread recognised on the line. The engine's ReceiverOutcomes
// (monitor/) implements it: it turns the outcomes into link flags, the shared device state, texts
// for the window and the news. Called on the receiver
// thread; implementations must not block.
#pragma once

#include <cstdint>

#include "protocol/DeviceState.h"
#include "serial/ReplyAssembler.h"

namespace zornik {

// Where an accepted status or register reply goes: to the poll of the chosen unit, to the watch
// of the unit it asked, or nowhere (a reply from a unit nobody asked).
enum class ReplyRoute : std::uint8_t { kPoll, kWatch, kNone };

class ReceiverEvents {
 public:
  virtual ~ReceiverEvents() = default;
  // Read once per pass: a 5-byte answer with function 07 is a scan answer while this is true.
  virtual bool Scanning() const = 0;
  // A scan answer with the right checksum and function 07, from `address`.
  virtual void ScanAnswer(std::uint8_t address) = 0;
  // During a scan, an answer from `address` that came spoiled: a wrong checksum, or cut short by
  // the next request (ReplyKind::kSpoiledAnswer).
  virtual void ScanSpoiled(std::uint8_t /*address*/) {}
  // Outside a scan, bytes that make no accepted reply, as a pass of the reply rules found them
  // (ReplyFault): told after every such pass, whether the bytes were kept or dropped.
  virtual void ReplyFaulted(ReplyFault /*fault*/) {}
  // Outside a scan, a status reply with the right checksum and function 07.
  virtual void StatusReply(std::uint8_t statusByte) = 0;
  // A register reply with the right checksum and function 03, decoded.
  virtual void RegisterReply(const DeviceState& state) = 0;
  // Read for each accepted status or register reply: where the reply from `address` goes.
  virtual ReplyRoute RouteOf(std::uint8_t /*address*/) const { return ReplyRoute::kPoll; }
  // A status or register reply that answers the watch's request to `address`.
  virtual void WatchStatus(std::uint8_t /*address*/, std::uint8_t /*statusByte*/) {}
  virtual void WatchRegisters(std::uint8_t /*address*/, const DeviceState& /*state*/) {}
  // The port's device has gone (the port is marked lost); reported once, after which the
  // receiver reports nothing more.
  virtual void LineLost() {}
};

}  // namespace zornik
