#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "ui/alerts/DesktopNotices.h"

namespace zornik::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

// A connection of its own, so that the bus is the one the environment names when the notices
// are made (each program has one; a test may start its own bus first).
struct DesktopNotices::Bus {
  QString Name;
  QDBusConnection Connection;
};

DesktopNotices::DesktopNotices()
    : bus_(std::make_unique<Bus>(
          Bus{QStringLiteral("zornik-notices-%1").arg(reinterpret_cast<quintptr>(this), 0, 16),
              QDBusConnection(QString())})) {
  // The address read here: the bus library reads it once per process and keeps it.
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  bus_->Connection = address.isEmpty()
                         ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, bus_->Name)
                         : QDBusConnection::connectToBus(address, bus_->Name);
}

DesktopNotices::~DesktopNotices() {
  QDBusConnection::disconnectFromBus(bus_->Name);
}

bool DesktopNotices::Send(const QString& title, const QString& text, bool alarm) {
  QDBusConnection& bus = bus_->Connection;
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(kService).value()) {
    return false;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  // An alarm stays until it is dismissed; its clearing goes by itself.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(alarm ? 2 : 1));
  call << QStringLiteral("ЗОРНИК Monitor") << uint{0}
       << QString::fromLatin1(alarm ? "dialog-warning" : "dialog-information") << title << text
       << QStringList() << hints << int{alarm ? 0 : 10'000};
  return bus.send(call);
}

}  // namespace zornik::ui
