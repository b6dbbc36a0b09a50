// The program's modal messages ("Неудача", "Ошибка доступа к файлу конфигурации").
// The window layer shows them in a message box with an OK button; tests record them.
#pragma once

#include <string>

namespace zornik {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Shows the text and returns when the operator has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // Before "Неудача": the port refused because another program holds it (the window can say
  // which). Nothing by default.
  virtual void PortInUse(int /*portIndex*/) {}
};

// A port that could not be opened at the operator's request.
inline constexpr const char* kMessageFailure = "Неудача";
// "config.ini" could not be read or written.
inline constexpr const char* kMessageConfigAccess = "Ошибка доступа к файлу конфигурации";

}  // namespace zornik
