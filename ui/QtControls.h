// The window controls as the engine sees them (monitor/Controls.h), over Qt widgets.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <string>

#include "monitor/Controls.h"
#include "ui/Widgets.h"

namespace zornik::ui {

// Timer1 over a QTimer: enabling an enabled timer keeps its period running.
class QtPollTimer : public PollTimer {
 public:
  explicit QtPollTimer(QTimer& timer) : timer_(timer) {}
  void Enable() override {
    if (!timer_.isActive()) {
      timer_.start();
    }
  }
  void Disable() override { timer_.stop(); }

 private:
  QTimer& timer_;
};

// ProgressBar1: a step at the maximum stays there. A change repaints the bar at once, so it
// moves while a scan holds the user-interface thread.
class QtProgressBar : public ProgressBar {
 public:
  explicit QtProgressBar(QProgressBar& bar) : bar_(bar) {}
  void Step() override { SetPosition(std::min(bar_.value() + 1, bar_.maximum())); }
  void SetPosition(int position) override { bar_.setValue(position); }

 private:
  QProgressBar& bar_;
};

class QtDeviceList : public DeviceList {
 public:
  explicit QtDeviceList(DeviceTree& tree) : tree_(tree) {}
  void RemoveEntries() override { tree_.RemoveEntries(); }

 private:
  DeviceTree& tree_;
};

// The receiver's requests, carried out on the user-interface thread in the order they were made:
// each is posted to the window's event queue (posted events of one priority keep their order)
// and never waited for. Requests still queued when the window goes are dropped with it. A
// caption equal to the one handed over before is not posted again (nothing else sets it, so it
// would change nothing): the window is not woken once a second for nothing. Called from one
// thread at a time (the receiver's).
class QtWindowHandOff : public WindowHandOff {
 public:
  QtWindowHandOff(DeviceTree& tree, QLabel& caption) : tree_(tree), caption_(caption) {}
  void AddDeviceEntry(std::string text) override;
  void SetLoadCaption(std::string text) override;

 private:
  DeviceTree& tree_;
  QLabel& caption_;
  std::string lastCaption_;  // the label starts empty
};

// Gives a caption the width of its text, keeping its position and height (a label sized to its
// text; an empty one keeps a width of 3 pixels).
void FitLabelToText(QLabel& label);

}  // namespace zornik::ui
