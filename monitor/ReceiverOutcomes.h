// The implementation of serial's ReceiverEvents interface: what the receiver's outcomes do to the
// link flags, the device state, the window and the news. The receiver thread calls it; it never
// blocks: flags are atomic, the device state is replaced under its lock, texts go to the window
// through WindowHandOff.
#pragma once

#include <cstdint>

#include "monitor/Controls.h"
#include "monitor/LinkFlags.h"
#include "monitor/News.h"
#include "monitor/SharedDeviceState.h"
#include "serial/ReceiverEvents.h"

namespace zornik {

class ReceiverOutcomes : public ReceiverEvents {
 public:
  ReceiverOutcomes(LinkFlags& flags, SharedDeviceState& device, WindowHandOff& window)
      : flags_(flags), device_(device), window_(window) {}

  // Tells `news` (nullptr: nobody) of each accepted poll reply and a lost line, on the receiver
  // thread, after the flags and the state are set. Set before the receiver starts.
  void SetNews(NewsSink* news) { news_ = news; }
  // Where the watched units' replies go, and who is woken after every reply while units are
  // watched (nullptr: nobody). Set before the receiver starts.
  void SetWatch(WatchSink* watch) { watch_ = watch; }

  bool Scanning() const override;
  // Adds the device-list entry, the address in decimal ("17"), unless this scan has listed the
  // address already; notes the answer in the scan's ledger (late when another address was asked).
  void ScanAnswer(std::uint8_t address) override;
  // Notes in the scan's ledger that the answer from `address` came spoiled.
  void ScanSpoiled(std::uint8_t address) override;
  // Counts the request under way (RequestTally) as failed: crc for a wrong checksum (five bytes
  // only when it asked for the status), malformed for another function or an exception reply,
  // and for more than five bytes kept when it asked for the status. The request under way is the
  // last one the poll or the watch sent: bytes of an earlier request that come after the next
  // one went out (a late reply) count under the next one's address.
  void ReplyFaulted(ReplyFault fault) override;
  // Each accepted reply first closes the request under way in the tally when it answers it (the
  // poll's request, or the watch's to its address), before the engine can see the answer.
  // Clears StatusDue, sets RegistersDue, marks the answer and sets Online, in this order; then sets
  // the load-state caption: "" when bit 0 of the status byte is set, "Нагрузка отключена"
  // otherwise.
  void StatusReply(std::uint8_t statusByte) override;
  // Marks the answer and sets Online, sets StatusDue, clears RegistersDue, then replaces the device
  // state whole.
  void RegisterReply(const DeviceState& state) override;
  // Every reply to the poll while nothing is watched (the address is not looked at); while units
  // are watched, the poll's from the chosen address and the watch's from the address it asked.
  ReplyRoute RouteOf(std::uint8_t address) const override;
  // A watched unit's reply: noted for the engine (WatchAnswered), handed to the watch's sink,
  // and the engine woken.
  void WatchStatus(std::uint8_t address, std::uint8_t statusByte) override;
  void WatchRegisters(std::uint8_t address, const DeviceState& state) override;
  // Clears Online: a device behind a lost line is not shown as answering.
  void LineLost() override;

 private:
  void WakeWatch();

  LinkFlags& flags_;
  SharedDeviceState& device_;
  WindowHandOff& window_;
  NewsSink* news_ = nullptr;
  WatchSink* watch_ = nullptr;
};

}  // namespace zornik
