// The journal's dictionary: every event name events.csv writes, the status lamps' events, the
// groups the journal window filters by, and the "COMn" name of a port. What makes the records
// (recording/) and what shows them (the windows) both read their names here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zornik {

namespace event {
inline constexpr const char* kStart = "START";
inline constexpr const char* kStop = "STOP";
inline constexpr const char* kUncleanStop = "UNCLEAN_STOP";
inline constexpr const char* kDeviceChosen = "DEVICE_CHOSEN";
// The watch of a unit beside the chosen one begins.
inline constexpr const char* kUnitWatched = "UNIT_WATCHED";
inline constexpr const char* kState = "STATE";
inline constexpr const char* kLinkLost = "LINK_LOST";
inline constexpr const char* kLinkBack = "LINK_BACK";
inline constexpr const char* kLoadDisconnected = "LOAD_DISCONNECTED";
inline constexpr const char* kLoadConnected = "LOAD_CONNECTED";
inline constexpr const char* kSetting = "SETTING";
// The alerts' settings could not all be read.
inline constexpr const char* kAlertSettings = "ALERT_SETTINGS";
// The user's command.
inline constexpr const char* kCommandStarted = "COMMAND_STARTED";
inline constexpr const char* kCommandExited = "COMMAND_EXITED";
inline constexpr const char* kCommandStopped = "COMMAND_STOPPED";
inline constexpr const char* kCommandFailed = "COMMAND_FAILED";
inline constexpr const char* kCommandWaiting = "COMMAND_WAITING";
// A waiting or delayed run that will not go: its alarm turned back, the settings changed, another
// device was chosen, the program ended.
inline constexpr const char* kCommandDropped = "COMMAND_DROPPED";
// Still running when the program ended: left to finish.
inline constexpr const char* kCommandLeftRunning = "COMMAND_LEFT_RUNNING";
// Not ended by KILL after its limit and grace: its queue is freed, the process left.
inline constexpr const char* kCommandAbandoned = "COMMAND_ABANDONED";
// The shutdown of this PC.
inline constexpr const char* kShutdownArmed = "SHUTDOWN_ARMED";
inline constexpr const char* kShutdownCancelled = "SHUTDOWN_CANCELLED";
inline constexpr const char* kShutdownStarted = "SHUTDOWN_STARTED";
}  // namespace event

// Status bit i (0-6): its lamp's caption and the events of the bit being set and cleared.
struct StatusBitEvents {
  const char* Caption;
  const char* Set;
  const char* Cleared;
};
inline constexpr std::array<StatusBitEvents, 7> kStatusBitEvents{{
    {"Питание от сети", "MAINS_BACK", "MAINS_LOST"},
    {"АКБ отсутствует", "BATTERY_MISSING", "BATTERY_FITTED"},
    {"Заряд АКБ", "CHARGE_STARTED", "CHARGE_STOPPED"},
    {"Датчик", "SENSOR_FOUND", "SENSOR_LOST"},
    {"Перегрузка", "OVERLOAD", "OVERLOAD_CLEARED"},
    {"АКБ разряжена", "BATTERY_LOW", "BATTERY_LOW_CLEARED"},
    {"Работа от АКБ", "ON_BATTERY", "OFF_BATTERY"},
}};

// The journal window's filters: the alarms (a status bit or the load going to a state that needs
// attention, and back), the link (lost, back) and the setting writes.
enum class EventGroup : std::uint8_t { kAlarm, kLink, kSetting, kOther };
EventGroup GroupOf(std::string_view event);

// The "COMn" name of a port index (0 is COM1).
std::string PortName(int portIndex);

// A number as the records' texts write it: `decimals` digits after a point, whatever the process
// locale says ("24.75").
std::string FixedText(double value, int decimals);

}  // namespace zornik
