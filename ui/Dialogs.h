// The program's message boxes: its two fixed messages and the error box for an exception that
// escapes a handler. The windows reach them only through Dialogs, so tests can record them.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

#include "monitor/MessageSink.h"

namespace zornik::ui {

// The title of every message and error box.
inline constexpr const char* kApplicationTitle = "ЗОРНИК";

class Dialogs : public MessageSink {
 public:
  // An exception's message in the error box; returns when the operator has closed it.
  virtual void ShowError(const std::string& text) = 0;
};

// "Порт занят: его держит zornikd, процесс 812" for a port another program holds, as far as the
// system tells ("Порт занят другой программой" otherwise).
QString PortHolderText(int portIndex);

// Modal boxes with an OK button, over the given window (none: centred on the screen).
class QtDialogs : public Dialogs {
 public:
  void SetOwner(QWidget* owner) { owner_ = owner; }
  // "Неудача" after PortInUse carries, under it, who holds the port.
  void ShowMessage(const std::string& text) override;
  void PortInUse(int portIndex) override;
  void ShowError(const std::string& text) override;

 private:
  QPointer<QWidget> owner_;
  QString holder_;  // for the next "Неудача"
};

// Runs `handler`; an exception escaping it is shown in the error box with its message (an empty
// message for an exception of no known kind), and the program goes on.
template <typename Handler>
void RunHandler(Dialogs& dialogs, Handler&& handler) {
  std::string message;
  try {
    handler();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  dialogs.ShowError(message);
}

}  // namespace zornik::ui
