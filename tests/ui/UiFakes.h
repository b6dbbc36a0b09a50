// Stand-ins for the parts around the windows: message boxes that record, a port and a receiver
// that log what the windows and the engine ask of them, and a clock that does not wait.
#pragma once

#include <QApplication>

#include <cstdint>
#include <string>
#include <vector>

#include "config/PortSettings.h"
#include "monitor/Controls.h"
#include "monitor/LinkFlags.h"
#include "monitor/MonitorEngine.h"
#include "monitor/ReceiverControl.h"
#include "protocol/DeviceState.h"
#include "serial/FramePort.h"
#include "ui/Dialogs.h"
#include "ui/Look.h"
#include "ui/Unit1.h"

namespace zornik::test {

class RecordingDialogs : public ui::Dialogs {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }

  std::vector<std::string> messages;
  std::vector<std::string> errors;
};

// One log shared by the port and the receiver, so that tests can check the order of calls.
using CallLog = std::vector<std::string>;

class FakePort : public FramePort {
 public:
  explicit FakePort(CallLog& log) : log_(log) {}

  OpenResult OpenPort(int portIndex, int baudIndex) override {
    log_.push_back("OpenPort " + std::to_string(portIndex) + " " + std::to_string(baudIndex));
    open_ = opens;
    return open_ ? OpenResult::kOpened : OpenResult::kNoSuchPort;
  }
  bool IsOpen() const override { return open_; }
  void ApplyBaudRate(int baudIndex) override {
    log_.push_back("ApplyBaudRate " + std::to_string(baudIndex));
    baudRates.push_back(baudIndex);
  }
  bool SendFrame(std::uint8_t* frame, std::size_t length) override {
    if (!open_) {
      return false;
    }
    frames.emplace_back(frame, frame + length);
    return true;
  }
  bool LineLost() const override { return false; }
  void ClosePort() override {
    log_.push_back("ClosePort");
    open_ = false;
  }

  bool opens = true;  // what OpenPort answers
  std::vector<int> baudRates;
  std::vector<std::vector<std::uint8_t>> frames;

 private:
  CallLog& log_;
  bool open_ = false;
};

class FakeReceiver : public ReceiverControl {
 public:
  explicit FakeReceiver(CallLog& log) : log_(log) {}
  void Start() override {
    log_.push_back("Start");
    started_ = true;
  }
  void StopReceiver() override { log_.push_back("StopReceiver"); }
  bool Started() const override { return started_; }

 private:
  CallLog& log_;
  bool started_ = false;
};

class NoWaitClock : public Clock {
 public:
  void Pause(int milliseconds) override {
    pauses.push_back(milliseconds);
    now += milliseconds;
  }
  std::int64_t NowMs() override { return now; }
  std::vector<int> pauses;
  std::int64_t now = 0;
};

// The main window with the real engine over the fakes.
struct Form1Rig {
  Form1Rig() { form.SetEngine(&engine); }

  LinkFlags flags;
  SharedDeviceState device;
  PortSettings settings;
  RecordingDialogs dialogs;
  CallLog log;
  FakePort port{log};
  FakeReceiver receiver{log};
  NoWaitClock clock;
  ui::TForm1 form{{flags, device, dialogs}};
  MonitorEngine engine{MonitorParts{flags, device, settings, port, receiver, form.Timer1Control(),
                                    form.ProgressBar1Control(), form.TreeView1Control(), clock,
                                    dialogs}};
};

}  // namespace zornik::test
