#include "ui/Dialogs.h"

#include <QMessageBox>

namespace zornik::ui {
namespace {

void Show(QWidget* owner, QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), QString::fromStdString(text),
                  QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace

void QtDialogs::ShowMessage(const std::string& text) {
  Show(owner_, QMessageBox::NoIcon, text);
}

void QtDialogs::ShowError(const std::string& text) {
  Show(owner_, QMessageBox::Critical, text);
}

}  // namespace zornik::ui
