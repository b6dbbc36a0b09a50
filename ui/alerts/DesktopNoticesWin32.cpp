#include "ui/alerts/DesktopNotices.h"

namespace zornik::ui {

struct DesktopNotices::Bus {};

DesktopNotices::DesktopNotices() = default;
DesktopNotices::~DesktopNotices() = default;

bool DesktopNotices::Send(const QString&, const QString&, bool) {
  return false;  // the tray's message is the system's notice
}

}  // namespace zornik::ui
