// The event recorder: turns the news (replies, the device choice, the link's turns, setting
// writes) into journal records. One change is one record, never one per poll: the first register
// reply after a start, a choice or a returned link gives one STATE with the bits as they are and
// no transitions; later replies give one record per status bit that changed, and a bit that
// flaps is thinned to a count a minute. Plain rules on one thread; each record carries the time
// of the news that made it, and goes to the sink as it is made.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "journal/EventNames.h"
#include "journal/EventRecord.h"
#include "protocol/DeviceState.h"
#include "recording/JournalClock.h"
#include "recording/NewsLine.h"

namespace zornik {

// The readings a record carries from a register reply: the temperature only while the sensor
// bit is set.
EventReadings ReadingsOf(const DeviceState& state);

class EventRecorder : public NewsReader {
 public:
  // A bit that changes more than kFlapLimit times within kFlapWindowMs is recorded once per
  // kFlapWindowMs as a count of its changes.
  static constexpr int kFlapLimit = 6;
  static constexpr std::int64_t kFlapWindowMs = 60000;

  // `clock` (the start, the stop, the local offset) and `sink` must outlive the recorder.
  EventRecorder(JournalClock& clock, EventSink& sink) : clock_(clock), sink_(sink) {}

  // The program starts on `portIndex`. `lastOfPort` is the journal's last record of that port:
  // one that is not a STOP gives an UNCLEAN_STOP at its time first. Then START.
  void Start(int portIndex, const std::optional<EventRecord>& lastOfPort);
  // The program ends normally: STOP. Nothing is recorded after it.
  void Stop();

  void Heard(const News& news) override;
  // The counts of flapping bits.
  void Tick(std::int64_t steadyMs, std::int64_t utcMs) override;

 private:
  enum class Link : std::uint8_t { kNoDevice, kUp, kLost };

  struct BitFlaps {
    std::deque<std::int64_t> Changes;  // times of the changes within the last window
    bool Muted = false;                // over the limit: changes are counted, not recorded
    std::int64_t CountSince = 0;       // when the current count began
    int Counted = 0;                   // changes counted since then
  };

  void Emit(const char* name, std::string text, std::string detail);
  void Chosen(const News& news);
  void Registers(const DeviceState& state);
  void Status(std::uint8_t statusByte);
  void Setting(const News& news);
  void BitChanged(int bit, bool set, const char* detail);
  void CheckFlaps(std::int64_t now);

  JournalClock& clock_;
  EventSink& sink_;
  bool stopped_ = false;
  std::int64_t nowSteady_ = 0;  // the moment of what is being recorded
  std::int64_t nowUtc_ = 0;
  std::string port_ = "COM1";
  int address_ = 0;
  Link link_ = Link::kNoDevice;
  bool stateDue_ = false;             // the next register reply gives STATE
  bool afterLoss_ = false;            // that STATE follows a loss: compare with the bits before
  bool loadAfterLoss_ = false;        // the next status reply follows a loss
  std::optional<std::uint8_t> bits_;  // the status bits last known
  std::optional<bool> load_;          // the load state last known
  std::optional<EventReadings> readings_;
  std::array<BitFlaps, 7> flaps_{};
};

}  // namespace zornik
