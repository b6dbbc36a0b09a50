// The engine among fakes: a port that records and can refuse, a clock that records its pauses.
#pragma once

#include <string>

#include "config/PortSettings.h"
#include "monitor/LinkFlags.h"
#include "monitor/MonitorEngine.h"
#include "monitor/ReceiverOutcomes.h"
#include "monitor/SharedDeviceState.h"
#include "tests/common/Fakes.h"

namespace zornik::test {

struct Rig {
  Log log;
  LinkFlags flags;
  SharedDeviceState device;
  PortSettings settings{3, 2};
  FakePort port{log};
  FakeReceiver receiver{log};
  FakeTimer timer{log};
  FakeProgressBar bar{log};
  FakeDeviceList list{log};
  FakeClock clock{log};
  FakeMessages messages{log};
  FakeWindow window;
  ReceiverOutcomes outcomes{flags, device, window};
  MonitorEngine engine{
      {flags, device, settings, port, receiver, timer, bar, list, clock, messages}};

  // A port that is open, with the receiver running, as after the first scan.
  void Opened() {
    port.SetOpen(true);
    receiver.started = true;
    flags.PortOpen = true;
  }
  void Choose(const std::string& text) { engine.TreeView1Click(&text); }
  // Clears the log, so a test sees only what its action did.
  void Quiet() {
    log.clear();
    port.sends = 0;
  }
};

}  // namespace zornik::test
