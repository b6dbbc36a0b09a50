// The engine on a real line: SerialPort, the receiver thread and the engine, with the test's
// thread as the user-interface thread (TestWindow) and real pauses. The port folder is a
// temporary $XDG_CONFIG_HOME, so "COMn" resolves to a link a simulator or the test puts there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/PortSettings.h"
#include "monitor/LinkFlags.h"
#include "monitor/MessageSink.h"
#include "monitor/MonitorEngine.h"
#include "monitor/ReceiverOutcomes.h"
#include "monitor/ReceiverThread.h"
#include "monitor/SharedDeviceState.h"
#include "serial/SerialPort.h"
#include "tests/common/ConfigHome.h"
#include "tests/monitor/TestWindow.h"

namespace zornik::test {

class MessageRecorder : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

// Passes everything to the real port and notes when each frame has gone out (user-interface
// thread only).
class TimedPort : public FramePort {
 public:
  struct Sent {
    std::chrono::steady_clock::time_point at;
    std::vector<std::uint8_t> frame;
  };

  explicit TimedPort(FramePort& port) : port_(port) {}
  OpenResult OpenPort(int portIndex, int baudIndex) override {
    return port_.OpenPort(portIndex, baudIndex);
  }
  bool IsOpen() const override { return port_.IsOpen(); }
  void ApplyBaudRate(int baudIndex) override { port_.ApplyBaudRate(baudIndex); }
  bool SendFrame(std::uint8_t* frame, std::size_t length) override {
    const bool sent = port_.SendFrame(frame, length);
    if (sent) {
      sends.push_back({std::chrono::steady_clock::now(), {frame, frame + length}});
    }
    if (afterSend) {
      afterSend();
    }
    return sent;
  }
  bool LineLost() const override { return port_.LineLost(); }
  void ClosePort() override { port_.ClosePort(); }

  std::vector<Sent> sends;
  std::function<void()> afterSend;  // runs before SendFrame returns (a seam for delays)

 private:
  FramePort& port_;
};

struct LiveRig {
  // `com`: the port number the monitor opens; `baudIndex` 0-3.
  explicit LiveRig(int com, int baudIndex = 1) : settings{com - 1, baudIndex} {
    window.SetTick([this] { engine.Timer1Timer(); });
  }
  ~LiveRig() { engine.FormClose(); }
  LiveRig(const LiveRig&) = delete;
  LiveRig& operator=(const LiveRig&) = delete;

  // Opens the port and starts the receiver the way the first scan does, without the scan.
  bool OpenWithoutScan() {
    if (timedPort.OpenPort(settings.PortIndex, settings.BaudIndex) != OpenResult::kOpened) {
      return false;
    }
    flags.PortOpen = true;
    receiver.Start();
    return true;
  }

  void Choose(const std::string& text) { engine.TreeView1Click(&text); }

  ConfigHome home;  // first: every "COMn" below resolves in it
  MessageRecorder messages;
  LinkFlags flags;
  SharedDeviceState device;
  PortSettings settings;
  SerialPort port;
  TimedPort timedPort{port};
  TestWindow window;
  RealClock clock;
  ReceiverOutcomes outcomes{flags, device, window};
  ReceiverThread receiver{port, outcomes};
  MonitorEngine engine{
      {flags, device, settings, timedPort, receiver, window, window, window, clock, messages}};
};

}  // namespace zornik::test
