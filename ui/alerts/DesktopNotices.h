// The desktop's notices: on Linux the notification service on the session bus
// (org.freedesktop.Notifications), whatever tray the desktop has, called without waiting; on
// Windows none of its own (the tray's message is the system's notice there). Each notice has a
// key (an alarm, a command, the shutdown): a new notice of a key replaces the one shown under it,
// and a key's notice can be closed.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace zornik::ui {

class DesktopNotices : public QObject {
  Q_OBJECT
 public:
  // Connects to the session bus named by the environment now.
  explicit DesktopNotices(QObject* parent = nullptr);
  ~DesktopNotices() override;
  DesktopNotices(const DesktopNotices&) = delete;
  DesktopNotices& operator=(const DesktopNotices&) = delete;

  // Hands the notice to the service without waiting; `urgent` stays until dismissed or replaced,
  // the rest goes after 10 s; `cancel` offers "Отменить". False when there is no bus to call: the
  // caller shows it otherwise at once (a call that fails later says so with Failed).
  bool Show(const QString& key, const QString& title, const QString& text, bool urgent,
            bool cancel);
  // Closes the notice shown under `key`, if any.
  void Close(const QString& key);

 signals:
  // The service did not take a notice: show it otherwise.
  void Failed(const QString& title, const QString& text, bool urgent);
  // The user chose "Отменить" in the notice of `key`.
  void Cancelled(const QString& key);

 private slots:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  struct Shown {
    uint Id = 0;             // the service's id; 0 while the first call is under way
    bool Pending = false;    // a call under way: the next one waits for its id
    bool CloseNext = false;  // closed while a call was under way
    std::optional<std::tuple<QString, QString, bool, bool>> Next;  // the latest waiting notice
  };
  void Call(const QString& key, const QString& title, const QString& text, bool urgent,
            bool cancel);

  struct Bus;
  std::unique_ptr<Bus> bus_;
  std::map<QString, Shown> shown_;
};

}  // namespace zornik::ui
