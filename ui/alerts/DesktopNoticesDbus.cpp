#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "ui/alerts/DesktopNotices.h"

namespace zornik::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kCancelAction = QStringLiteral("cancel");

}  // namespace

// A connection of its own, so that the bus is the one the environment names when the notices
// are made (each program has one; a test may start its own bus first).
struct DesktopNotices::Bus {
  QString Name;
  QDBusConnection Connection;
};

DesktopNotices::DesktopNotices(QObject* parent)
    : QObject(parent),
      bus_(std::make_unique<Bus>(
          Bus{QStringLiteral("zornik-notices-%1").arg(reinterpret_cast<quintptr>(this), 0, 16),
              QDBusConnection(QString())})) {
  // The address read here: the bus library reads it once per process and keeps it.
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  bus_->Connection = address.isEmpty()
                         ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, bus_->Name)
                         : QDBusConnection::connectToBus(address, bus_->Name);
  if (bus_->Connection.isConnected()) {
    // Whoever owns the name later (a service started on demand) is heard too.
    bus_->Connection.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this,
                             SLOT(ActionInvoked(uint, QString)));
    bus_->Connection.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), this,
                             SLOT(NotificationClosed(uint, uint)));
  }
}

DesktopNotices::~DesktopNotices() {
  QDBusConnection::disconnectFromBus(bus_->Name);
}

bool DesktopNotices::Show(const QString& key, const QString& title, const QString& text,
                          bool urgent, bool cancel) {
  if (!bus_->Connection.isConnected()) {
    return false;
  }
  Shown& shown = shown_[key];
  if (shown.Pending) {
    shown.Next.emplace(title, text, urgent, cancel);  // sent with the id the call brings back
    shown.CloseNext = false;
    return true;
  }
  Call(key, title, text, urgent, cancel);
  return true;
}

void DesktopNotices::Call(const QString& key, const QString& title, const QString& text,
                          bool urgent, bool cancel) {
  Shown& shown = shown_[key];
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
  QStringList actions;
  if (cancel) {
    actions << kCancelAction << QString::fromUtf8("Отменить");
  }
  // Replacing the key's notice in place; an alarm stays until dismissed or replaced, its
  // clearing goes by itself.
  call << QStringLiteral("ЗОРНИК Monitor") << shown.Id
       << QString::fromLatin1(urgent ? "dialog-warning" : "dialog-information") << title << text
       << actions << hints << int{urgent ? 0 : 10'000};
  shown.Pending = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_->Connection.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, key, title, text, urgent](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            Shown& s = shown_[key];
            s.Pending = false;
            if (reply.isError()) {
              s.Id = 0;
              emit Failed(title, text, urgent);
            } else {
              s.Id = reply.value();
            }
            if (s.Next) {
              const auto [t, x, u, c] = *s.Next;
              s.Next.reset();
              Call(key, t, x, u, c);
            } else if (s.CloseNext) {
              s.CloseNext = false;
              Close(key);
            }
          });
}

void DesktopNotices::Close(const QString& key) {
  const auto it = shown_.find(key);
  if (it == shown_.end()) {
    return;
  }
  Shown& shown = it->second;
  if (shown.Pending) {
    shown.Next.reset();
    shown.CloseNext = true;
    return;
  }
  if (shown.Id != 0) {
    bus_->Connection.send(QDBusMessage::createMethodCall(kService, kPath, kService,
                                                         QStringLiteral("CloseNotification"))
                          << shown.Id);
  }
  shown_.erase(it);
}

void DesktopNotices::ActionInvoked(uint id, const QString& action) {
  for (const auto& [key, shown] : shown_) {
    if (shown.Id == id && id != 0 && action == kCancelAction) {
      emit Cancelled(key);
      return;
    }
  }
}

void DesktopNotices::NotificationClosed(uint id, uint /*reason*/) {
  // Gone (dismissed, expired): the key's next notice is a new one.
  for (auto& [key, shown] : shown_) {
    if (shown.Id == id && id != 0 && !shown.Pending) {
      shown.Id = 0;
    }
  }
}

}  // namespace zornik::ui
