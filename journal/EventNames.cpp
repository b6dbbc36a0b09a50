/*
 * Sorts event names into groups and turns port indexes and numbers into text, each function
 * working from its arguments alone.
 */
#include "journal/EventNames.h"

#include <charconv>

namespace zornik {

// Names match whole and by case; a new one stays kOther until it is added here.
EventGroup GroupOf(std::string_view event) {
  static constexpr std::string_view kAlarms[] = {
      "MAINS_LOST",   "MAINS_BACK",  "BATTERY_MISSING",   "BATTERY_FITTED", "SENSOR_LOST",
      "SENSOR_FOUND", "OVERLOAD",    "OVERLOAD_CLEARED",  "BATTERY_LOW",    "BATTERY_LOW_CLEARED",
      "ON_BATTERY",   "OFF_BATTERY", "LOAD_DISCONNECTED", "LOAD_CONNECTED", "UNCLEAN_STOP"};
  for (std::string_view alarm : kAlarms) {
    if (event == alarm) {
      return EventGroup::kAlarm;
    }
  }
  if (event == event::kLinkLost || event == event::kLinkBack) {
    return EventGroup::kLink;
  }
  if (event == event::kShutdownArmed || event == event::kShutdownCancelled ||
      event == event::kShutdownStarted) {
    return EventGroup::kAlarm;
  }
  if (event == event::kSetting) {
    return EventGroup::kSetting;
  }
  return EventGroup::kOther;
}

// The index counts from 0, so 0 gives "COM1".
std::string PortName(int portIndex) {
  return "COM" + std::to_string(portIndex + 1);
}

std::string FixedText(double value, int decimals) {
  char buffer[64];
  // to_chars ignores the locale, so the decimal mark stays '.'; it writes no terminating zero,
  // hence the end taken from result.ptr. 2.5 with 2 decimals gives "2.50".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace zornik
