#include "ui/Adapters.h"

#include <QMetaObject>

#include <chrono>
#include <thread>
#include <utility>

namespace zornik::ui {

void QtWindowHandOff::AddDeviceEntry(std::string text) {
  // The tree is the context: a request still queued when it is destroyed is dropped with it.
  QMetaObject::invokeMethod(
      &tree_, [tree = &tree_, text = QString::fromStdString(text)] { tree->AddEntry(text); },
      Qt::QueuedConnection);
}

void QtWindowHandOff::SetLoadCaption(std::string text) {
  QMetaObject::invokeMethod(
      &caption_,
      [caption = &caption_, text = QString::fromStdString(text)] {
        caption->setText(text);
        FitLabelToText(*caption);
      },
      Qt::QueuedConnection);
}

void BlockingClock::Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::int64_t BlockingClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void FitLabelToText(QLabel& label) {
  constexpr int kEmptyWidth = 3;
  const int width =
      label.text().isEmpty() ? kEmptyWidth : label.fontMetrics().horizontalAdvance(label.text());
  label.resize(width, label.height());
}

}  // namespace zornik::ui
