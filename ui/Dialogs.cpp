#include "ui/Dialogs.h"

#include <QMessageBox>

#include <optional>
#include <string>

#include "line/PortNames.h"
#ifdef __linux__
#include "line/PortHolder.h"
#endif

namespace zornik::ui {
namespace {

void Show(QWidget* owner, QMessageBox::Icon icon, const std::string& text,
          const QString& details = {}) {
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), QString::fromStdString(text),
                  QMessageBox::Ok, owner);
  box.setInformativeText(details);
  box.exec();
}

}  // namespace

QString PortHolderText(int portIndex) {
  std::string holder;
#ifdef __linux__
  if (const std::optional<std::string> path = ResolvePortPath(portIndex)) {
    holder = LineHolder(*path);
  }
#else
  Q_UNUSED(portIndex);
#endif
  return holder.empty()
             ? QString::fromUtf8("Порт занят другой программой")
             : QString::fromUtf8("Порт занят: его держит %1").arg(QString::fromStdString(holder));
}

void QtDialogs::ShowMessage(const std::string& text) {
  QString details;
  if (text == kMessageFailure) {
    details.swap(holder_);
  }
  Show(owner_, QMessageBox::NoIcon, text, details);
}

void QtDialogs::PortInUse(int portIndex) {
  holder_ = PortHolderText(portIndex);
}

void QtDialogs::ShowError(const std::string& text) {
  Show(owner_, QMessageBox::Critical, text);
}

}  // namespace zornik::ui
