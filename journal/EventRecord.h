// One record of the event journal (events.csv), as the recorder makes it and the files keep it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zornik {

// The readings of the device's last accepted register reply.
struct EventReadings {
  float BatteryV = 0.0F;
  float SupplyV = 0.0F;
  float CurrentA = 0.0F;
  float ChargePct = 0.0F;
  std::optional<float> TemperatureC;  // none while the sensor bit is clear
  std::uint8_t StatusBits = 0;

  friend bool operator==(const EventReadings&, const EventReadings&) = default;
};

struct EventRecord {
  std::uint64_t Seq = 0;   // given by the journal when the record is written
  std::int64_t UtcMs = 0;  // milliseconds since 1970-01-01T00:00:00Z
  int OffsetMinutes = 0;   // the local time's offset from UTC at that moment
  std::string Port;        // "COM1"
  int Address = 0;         // the device's address; 0: none (written as an empty field)
  std::string Event;       // "MAINS_LOST"
  std::string Text;        // the Russian text the window shows
  std::string Detail;
  std::optional<EventReadings> Readings;  // none before the device's first register reply

  friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

// Where records go (the journal file, then the window). The sink gives each its sequence number.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Record(const EventRecord& record) = 0;
};

}  // namespace zornik
