#include "ui/alerts/DesktopNotices.h"

namespace zornik::ui {

struct DesktopNotices::Bus {};

DesktopNotices::DesktopNotices(QObject* parent) : QObject(parent) {}
DesktopNotices::~DesktopNotices() = default;

bool DesktopNotices::Show(const QString&, const QString&, const QString&, bool, bool) {
  return false;  // the tray's message is the system's notice
}

void DesktopNotices::Close(const QString&) {}
void DesktopNotices::Call(const QString&, const QString&, const QString&, bool, bool) {}
void DesktopNotices::ActionInvoked(uint, const QString&) {}
void DesktopNotices::NotificationClosed(uint, uint) {}

}  // namespace zornik::ui
