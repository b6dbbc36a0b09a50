// Fakes of the engine's surroundings, for the engine's tests and the windows' tests alike. Each
// writes what happens to it into one shared log, so a test can check the order of events across
// the port, the receiver, the timer, the list, the bar and the clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/Controls.h"
#include "monitor/MessageSink.h"
#include "monitor/ReceiverControl.h"
#include "protocol/Frames.h"
#include "serial/FramePort.h"
#include "tests/common/Hex.h"

namespace zornik::test {

using Log = std::vector<std::string>;

class FakePort : public FramePort {
 public:
  explicit FakePort(Log& log) : log_(log) {}

  OpenResult OpenPort(int portIndex, int baudIndex) override {
    log_.push_back("open " + std::to_string(portIndex) + " " + std::to_string(baudIndex));
    open_ = openSucceeds;
    lost = false;
    return open_ ? OpenResult::kOpened : openFailure;
  }
  bool IsOpen() const override { return open_; }
  void ApplyBaudRate(int baudIndex) override {
    log_.push_back("baud " + std::to_string(baudIndex));
    baudRates.push_back(baudIndex);
  }
  // Logs "send <bytes without checksum>" or "refused <...>". Refuses while no port is open or
  // its line is lost, and the send whose number (from 1) is refuseSend; loseLine makes every
  // send find the device gone.
  bool SendFrame(std::uint8_t* frame, std::size_t length) override {
    ++sends;
    const std::string bytes = Hex(frame, length - 2);
    if (open_ && loseLine) {
      lost = true;
    }
    if (!open_ || lost || sends == refuseSend || refuseAll) {
      log_.push_back("refused " + bytes);
      return false;
    }
    PutCrc(frame, length);
    frames.emplace_back(frame, frame + length);
    log_.push_back("send " + bytes);
    if (whileSending) {
      whileSending(frames.back());
    }
    return true;
  }
  bool LineLost() const override { return open_ && lost; }
  void ClosePort() override {
    log_.push_back("close");
    open_ = false;
    lost = false;
  }

  void SetOpen(bool open) { open_ = open; }

  bool openSucceeds = true;
  OpenResult openFailure = OpenResult::kNoSuchPort;  // what a failed open says
  int refuseSend = 0;
  bool refuseAll = false;
  bool lost = false;      // the open port's device has gone (until ClosePort or OpenPort)
  bool loseLine = false;  // the next send finds the device gone
  int sends = 0;
  std::vector<int> baudRates;                     // every ApplyBaudRate, in order
  std::vector<std::vector<std::uint8_t>> frames;  // those that went out, checksum included
  // Runs after a frame has gone out and before SendFrame returns.
  std::function<void(const std::vector<std::uint8_t>&)> whileSending;

 private:
  Log& log_;
  bool open_ = false;
};

class FakeTimer : public PollTimer {
 public:
  explicit FakeTimer(Log& log) : log_(log) {}
  void Enable() override {
    log_.push_back("timer on");
    enabled = true;
  }
  void Disable() override {
    log_.push_back("timer off");
    enabled = false;
  }
  bool enabled = false;

 private:
  Log& log_;
};

class FakeProgressBar : public ProgressBar {
 public:
  static constexpr int kMax = 247;
  explicit FakeProgressBar(Log& log) : log_(log) {}
  void Step() override {
    position = std::min(position + 1, kMax);
    highest = std::max(highest, position);
    ++steps;
    if (position == kMax && stepsToMax == 0) {
      stepsToMax = steps;
    }
  }
  void SetPosition(int p) override {
    log_.push_back("position " + std::to_string(p));
    position = p;
  }
  int position = 0;
  int highest = 0;
  int steps = 0;
  int stepsToMax = 0;  // steps until the bar first stood at its maximum

 private:
  Log& log_;
};

class FakeDeviceList : public DeviceList {
 public:
  explicit FakeDeviceList(Log& log) : log_(log) {}
  void RemoveEntries() override { log_.push_back("list emptied"); }

 private:
  Log& log_;
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(Log& log) : log_(log) {}
  void Pause(int milliseconds) override {
    log_.push_back("pause " + std::to_string(milliseconds));
    if (whilePausing) {
      whilePausing(milliseconds);
    }
    elapsed += milliseconds;
  }
  std::function<void(int)> whilePausing;  // runs inside each pause
  std::int64_t NowMs() override { return elapsed; }
  long elapsed = 0;  // paused, plus what a test lets pass between calls

 private:
  Log& log_;
};

class FakeReceiver : public ReceiverControl {
 public:
  explicit FakeReceiver(Log& log) : log_(log) {}
  void Start() override {
    if (failStart) {
      throw std::runtime_error("The receiver thread could not be started");
    }
    log_.push_back("receiver started");
    started = true;
    ++starts;
  }
  void StopReceiver() override {
    log_.push_back("receiver stopped");
    started = false;
  }
  bool Started() const override { return started; }
  bool started = false;
  bool failStart = false;
  int starts = 0;

 private:
  Log& log_;
};

class FakeMessages : public MessageSink {
 public:
  explicit FakeMessages(Log& log) : log_(log) {}
  void ShowMessage(const std::string& text) override { log_.push_back("message " + text); }
  void PortInUse(int portIndex) override { log_.push_back("in use " + std::to_string(portIndex)); }

 private:
  Log& log_;
};

class FakeWindow : public WindowHandOff {
 public:
  void AddDeviceEntry(std::string text) override { entries.push_back(std::move(text)); }
  void SetLoadCaption(std::string text) override { captions.push_back(std::move(text)); }
  std::vector<std::string> entries;
  std::vector<std::string> captions;
};

}  // namespace zornik::test
