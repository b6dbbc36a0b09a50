#include "ui/QtControls.h"

#include <QMetaObject>

#include <utility>

namespace zornik::ui {

void QtWindowHandOff::AddDeviceEntry(std::string text) {
  // The tree is the context: a request still queued when it is destroyed is dropped with it.
  QMetaObject::invokeMethod(
      &tree_, [tree = &tree_, text = QString::fromStdString(text)] { tree->AddEntry(text); },
      Qt::QueuedConnection);
}

void QtWindowHandOff::SetLoadCaption(std::string text) {
  if (text == lastCaption_) {
    return;
  }
  lastCaption_ = text;
  QMetaObject::invokeMethod(
      &caption_,
      [caption = &caption_, text = QString::fromStdString(text)] {
        caption->setText(text);
        FitLabelToText(*caption);
      },
      Qt::QueuedConnection);
}

void FitLabelToText(QLabel& label) {
  constexpr int kEmptyWidth = 3;
  const int width =
      label.text().isEmpty() ? kEmptyWidth : label.fontMetrics().horizontalAdvance(label.text());
  label.resize(width, label.height());
}

}  // namespace zornik::ui
