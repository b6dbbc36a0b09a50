// The desktop's notices: on Linux the notification service on the session bus
// (org.freedesktop.Notifications), whatever tray the desktop has; on Windows none of its own (the
// tray's message is the system's notice there).
#pragma once

#include <QString>

#include <memory>

namespace zornik::ui {

class DesktopNotices {
 public:
  // Connects to the session bus named by the environment now.
  DesktopNotices();
  ~DesktopNotices();
  DesktopNotices(const DesktopNotices&) = delete;
  DesktopNotices& operator=(const DesktopNotices&) = delete;

  // Hands the notice to the service without waiting for its answer; false when there is no
  // service to take it (no session bus, nothing owning the name): the caller shows it otherwise.
  bool Send(const QString& title, const QString& text, bool alarm);

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
};

}  // namespace zornik::ui
