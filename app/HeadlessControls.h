// The engine's controls without a window: the poll timer a QTimer, the scan's progress and the
// device list kept as plain values, the receiver's hand-over queued to the core's thread, the
// messages to the standard error output. With them the watch core runs under QCoreApplication,
// with no screen. The refresh timer (once a second, as the window's) drains the core's news while
// the poll is stopped.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/WatchCore.h"
#include "monitor/Controls.h"
#include "monitor/MessageSink.h"

namespace zornik::app {

class HeadlessControls : public QObject,
                         public PollTimer,
                         public ProgressBar,
                         public DeviceList,
                         public WindowHandOff,
                         public MessageSink {
  Q_OBJECT
 public:
  // Drives `core`: its engine on the poll's ticks, its news on both timers. Attaches the engine
  // to these controls; `core` must outlive them.
  explicit HeadlessControls(WatchCore& core, QObject* parent = nullptr);

  // Where the engine's messages go (any thread); by default to the standard error output.
  void SetMessageOutput(std::function<void(const std::string&)> output) {
    output_ = std::move(output);
  }

  // The entries a scan listed (the addresses in decimal), oldest first.
  std::vector<std::string> Entries() const;
  // The load-state caption as the window would show it.
  std::string LoadCaption() const;

  void Enable() override;
  void Disable() override;
  void Step() override {}
  void SetPosition(int /*position*/) override {}
  void RemoveEntries() override;
  void AddDeviceEntry(std::string text) override;
  void SetLoadCaption(std::string text) override;
  void ShowMessage(const std::string& text) override;

 private:
  WatchCore& core_;
  QTimer poll_;
  QTimer refresh_;
  mutable std::mutex mutex_;  // the receiver thread hands over
  std::vector<std::string> entries_;
  std::string loadCaption_;
  std::function<void(const std::string&)> output_;
};

}  // namespace zornik::app
