// What the alerts ask of the program: a desktop notice (shown, replaced or closed by its key) and
// a word that the shown state changed. The rules, the command queue and the shutdown tell it; the
// program's tray, title and notification service carry it out.
#pragma once

#include <string>

namespace zornik {

struct Notice {
  // Notices of one key replace each other: an alarm's clearing replaces its raising, a countdown
  // its last step ("MAINS_LOST", "COMMAND ON_BATTERY", "SHUTDOWN").
  std::string Key;
  bool Cleared = false;  // an alarm's clearing or an end: goes by itself
  bool Urgent = false;   // an alarm: stays until dismissed or replaced
  bool Close = false;    // only closes the shown notice of its key (title and text empty)
  bool Cancel = false;   // offers "Отменить" (the shutdown's countdown)
  std::string Title;
  std::string Text;
};

class AlertEffects {
 public:
  virtual ~AlertEffects() = default;
  virtual void Notify(const Notice& notice) = 0;
  // The tray's state or its words or readings changed.
  virtual void StateChanged() = 0;
};

}  // namespace zornik
