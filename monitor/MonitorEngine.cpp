#include "monitor/MonitorEngine.h"

#include <exception>

#include "config/BaudRates.h"
#include "protocol/Frames.h"

namespace zornik {

namespace {

constexpr int kRescanPauseMs = 100;
constexpr int kWritePauseMs = 200;
constexpr std::int64_t kReopenIntervalMs = 1000;
constexpr std::uint8_t kBroadcastAddress = 0;

constexpr float kThresholdMin = 20.0F;
constexpr float kThresholdMax = 26.0F;
constexpr double kThresholdStep = 0.1;

constexpr float kTemperatureMin = kTemperatureRange.lowest;
constexpr float kTemperatureMax = kTemperatureRange.highest;
constexpr float kTemperatureStep = 1.0F;

}  // namespace

MonitorEngine::MonitorEngine(const MonitorParts& parts) : parts_(parts) {}

void MonitorEngine::TreeView1Click(const std::string* selectedText) {
  if (selectedText == nullptr || *selectedText == kDeviceListRoot) {
    return;
  }
  const std::int32_t value = StrToInt(*selectedText);
  slaveAddress_ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFU);
  StartPoll();
  if (news_ != nullptr) {
    news_->Tell(News::Chosen(slaveAddress_, PortIndex(),
                             BaudRateOfIndex(parts_.Settings.BaudIndex).value_or(0)));
  }
}

void MonitorEngine::StartPoll() {
  parts_.Timer1.Enable();
  polling_ = true;
  parts_.Flags.Chosen.store(slaveAddress_);
  schedule_.SetChosen(slaveAddress_, true);
}

void MonitorEngine::StopPoll() {
  parts_.Timer1.Disable();
  polling_ = false;
  schedule_.SetChosen(slaveAddress_, false);
}

int MonitorEngine::LineBaud() const {
  return BaudRateOfIndex(parts_.Settings.BaudIndex).value_or(0);
}

// A scan or a setting write takes the line: the watch's exchange under way is let end first, and
// nothing more is asked until ReleaseWatch.
void MonitorEngine::HoldWatch() {
  if (!Watching()) {
    return;
  }
  watchTimer_->Disarm();
  const std::int64_t left = schedule_.Hold(parts_.Time.NowMs());
  if (left > 0) {
    parts_.Time.Pause(static_cast<int>(left));
  }
  parts_.Flags.WatchAsked.store(0);
}

void MonitorEngine::ReleaseWatch() {
  if (!Watching() || !schedule_.Held()) {
    return;
  }
  schedule_.SetBaud(LineBaud());
  schedule_.Release(parts_.Time.NowMs());
  WatchTurn();
}

void MonitorEngine::SetWatched(const std::vector<std::uint8_t>& units) {
  schedule_.SetUnits(units);
  schedule_.SetBaud(LineBaud());
  const bool watching = Watching();
  parts_.Flags.Watching.store(watching);
  if (!watching) {
    parts_.Flags.WatchAsked.store(0);
    if (watchTimer_ != nullptr) {
      watchTimer_->Disarm();
    }
    return;
  }
  if (!schedule_.Held()) {
    WatchTurn();
  }
}

void MonitorEngine::ResumeWatch(const std::vector<std::uint8_t>& units, std::uint8_t chosen) {
  if (openedIndex_ < 0) {
    openedIndex_ = parts_.Settings.PortIndex;
    lastReopenMs_ = parts_.Time.NowMs() - kReopenIntervalMs;  // the first look opens it
  }
  if (chosen != 0) {
    slaveAddress_ = chosen;
    StartPoll();
    if (news_ != nullptr) {
      news_->Tell(News::Chosen(slaveAddress_, PortIndex(), LineBaud()));
    }
  }
  SetWatched(units);
}

void MonitorEngine::WatchTurn() {
  if (!Watching() || schedule_.Held() || (openedIndex_ < 0 && !parts_.Port.IsOpen())) {
    return;  // with no port opened yet, the first scan starts the watch
  }
  LinkFlags& flags = parts_.Flags;
  const std::int64_t now = parts_.Time.NowMs();
  if (polling_ && flags.Answered.load()) {
    schedule_.ChosenAnswered(now);
  }
  if (const std::uint8_t answered = flags.WatchAnswered.exchange(0); answered != 0) {
    schedule_.Answered(answered, now);
  }
  if (!LineReady()) {
    watchTimer_->Arm(static_cast<int>(kReopenIntervalMs));  // the line is looked for again
    return;
  }
  if (const auto& inFlight = schedule_.InFlight(); inFlight && now >= inFlight->DeadlineMs) {
    EndRequest();  // the watch's request ran out of time
  }
  const WatchStep step = schedule_.Next(now);
  if (step.Send) {
    const std::uint8_t address = step.Send->Address;
    OpenRequest(address, Asker::kWatch, step.Send->What);
    flags.WatchAsked.store(address);
    bool sent = false;
    if (step.Send->What == WatchAsk::kStatus) {
      auto frame = BuildStatusQuery(address);
      sent = parts_.Port.SendFrame(frame.data(), frame.size());
    } else {
      auto frame = BuildRegisterRead(address);
      sent = parts_.Port.SendFrame(frame.data(), frame.size());
    }
    RequestWent(address, sent);
    DropLostLine();  // a request that did not go out is one not answered: its time runs out
  }
  if (step.WakeMs) {
    watchTimer_->Arm(static_cast<int>(std::max<std::int64_t>(0, *step.WakeMs - now)));
  } else {
    watchTimer_->Disarm();
  }
}

// A write or scan request that the port refused or could not get out in time. No answer can come
// to it, so the device is shown offline at once; left alone, a stuck line after a write or a scan
// kept the last values lit as live for good, since only the poll clears Online otherwise. The
// poll goes on when it ran before and the port is open or was opened and lost (it is the poll
// that finds the line again); with no port ever opened it stays stopped.
void MonitorEngine::RequestRefused(bool wasPolling) {
  parts_.Flags.Answered.store(false);
  parts_.Flags.Online.store(false);
  if (wasPolling && (parts_.Port.IsOpen() || openedIndex_ >= 0)) {
    StartPoll();
  }
}

// One poll request; `frame` is nullptr when no line is there to send it on. The answer mark is
// taken before the send, so an answer to this very request cannot be mistaken for an answer to
// the one before it. Online falls only when no accepted reply came in since the previous request;
// a reply that comes in while this one is on its way puts Online back (the receiver marks, then
// sets Online, so whichever side runs last leaves it set). A request that could not go out (no
// line, refused, out of time) counts the same as one that went out and was not answered, so a
// dead line shows offline one poll period after its first failed request.
bool MonitorEngine::SendPoll(std::uint8_t* frame, std::size_t length) {
  LinkFlags& flags = parts_.Flags;
  const bool answered = flags.Answered.exchange(false);
  const bool sent = frame != nullptr && parts_.Port.SendFrame(frame, length);
  if (!answered) {
    flags.Online.store(false);
    if (flags.Answered.load()) {
      flags.Online.store(true);
    }
  }
  return sent;
}

// The tally's request under way ends: a timeout when its exchange limit has passed, else (cut
// short) nothing. One closed already (answered, failed) counts nothing more.
void MonitorEngine::EndRequest() {
  if (parts_.Time.NowMs() >= requestEndsMs_) {
    parts_.Flags.Requests.TimedOut();
  } else {
    parts_.Flags.Requests.Forget();
  }
}

// A poll or watch request is about to go out: the one before it ends, and this one is under way
// before it goes, since its reply may come before SendFrame returns.
void MonitorEngine::OpenRequest(std::uint8_t address, Asker asker, WatchAsk what) {
  EndRequest();
  requestEndsMs_ = parts_.Time.NowMs() + ExchangeLimitMs(LineBaud(), what);
  parts_.Flags.Requests.Open(address, asker, what);
}

// Counted once it has gone out; one that did not go out is no request of the tally.
void MonitorEngine::RequestWent(std::uint8_t address, bool sent) {
  if (sent) {
    parts_.Flags.Requests.Sent(address);
  } else {
    parts_.Flags.Requests.Forget();
  }
}

// Stops the receiver and closes the port; the receiver never touches a closed descriptor.
void MonitorEngine::DropLine() {
  if (parts_.Receiver.Started()) {
    parts_.Receiver.StopReceiver();
  }
  parts_.Port.ClosePort();
  parts_.Flags.PortOpen.store(false);
  parts_.Flags.Online.store(false);
  lastReopenMs_ = parts_.Time.NowMs();
}

// Closes the port when its line is lost; true when it did.
bool MonitorEngine::DropLostLine() {
  if (parts_.Port.IsOpen() && parts_.Port.LineLost()) {
    DropLine();
    if (news_ != nullptr) {
      news_->Tell(News::Of(NewsKind::kLineLost));
    }
    return true;
  }
  return false;
}

// True when the port is open on a line that is there. A lost line is closed; a closed one is
// opened again (the port of the last open, at the rate in use) at most once a second, silently.
bool MonitorEngine::LineReady() {
  DropLostLine();
  if (parts_.Port.IsOpen()) {
    return true;
  }
  if (openedIndex_ < 0) {
    return false;  // never opened: the scan opens the port
  }
  const std::int64_t now = parts_.Time.NowMs();
  if (now - lastReopenMs_ < kReopenIntervalMs) {
    return false;
  }
  lastReopenMs_ = now;
  if (parts_.Port.OpenPort(openedIndex_, parts_.Settings.BaudIndex) != OpenResult::kOpened) {
    return false;
  }
  parts_.Flags.PortOpen.store(true);
  try {
    parts_.Receiver.Start();
  } catch (const std::exception&) {
    DropLine();  // no receiver, no answers: try again later
    return false;
  }
  return true;
}

void MonitorEngine::Timer1Timer() {
  LinkFlags& flags = parts_.Flags;
  const bool registersDue = flags.RegistersDue.load();
  const bool statusDue = flags.StatusDue.load();
  EndRequest();
  if (!LineReady()) {
    SendPoll(nullptr, 0);
    return;
  }
  flags.WatchAsked.store(0);  // from now on a reply is the chosen unit's
  const bool registers = registersDue || !statusDue;
  OpenRequest(slaveAddress_, Asker::kPoll, registers ? WatchAsk::kRegisters : WatchAsk::kStatus);
  bool sent = false;
  if (registers) {
    auto frame = BuildRegisterRead(slaveAddress_);
    sent = SendPoll(frame.data(), frame.size());
  } else {
    auto frame = BuildStatusQuery(slaveAddress_);
    sent = SendPoll(frame.data(), frame.size());
  }
  RequestWent(slaveAddress_, sent);
  DropLostLine();
  if (Watching()) {
    schedule_.ChosenAsked(parts_.Time.NowMs(),
                          registers ? WatchAsk::kRegisters : WatchAsk::kStatus);
    WatchTurn();
  }
}

// One scan request, noted in the scan's ledger first; false when the port refused it.
bool MonitorEngine::AskStatus(std::uint8_t address) {
  EndRequest();
  parts_.Flags.Scan.Asking(address);
  auto frame = BuildStatusQuery(address);
  return parts_.Port.SendFrame(frame.data(), frame.size());
}

// False when a send was refused: the scan ends there. The first round asks every address; the
// second asks again those whose answer came late or spoiled. Nothing asked in the second round
// moves the progress bar, which already stands at its top.
bool MonitorEngine::ScanAddresses() {
  for (unsigned a = kFirstScanAddress; a <= kLastScanAddress; ++a) {
    if (!AskStatus(static_cast<std::uint8_t>(a))) {
      return false;
    }
    parts_.ProgressBar1.Step();
    parts_.Time.Pause(kScanPauseMs);
  }
  const int lateWaitMs = LateAnswerWaitMs(BaudRateOfIndex(parts_.Settings.BaudIndex).value_or(0));
  parts_.Time.Pause(lateWaitMs);
  const auto again = parts_.Flags.Scan.ToAskAgain(kFirstScanAddress, kLastScanAddress);
  if (again.empty()) {
    return true;
  }
  for (const std::uint8_t a : again) {
    if (!AskStatus(a)) {
      return false;
    }
    parts_.Time.Pause(kScanPauseMs);
  }
  parts_.Time.Pause(lateWaitMs);
  return true;
}

void MonitorEngine::Button1Click() {
  LinkFlags& flags = parts_.Flags;
  const bool wasPolling = polling_;
  // Scanning is cleared on every way out, an exception from the port or the receiver included:
  // left set, it would turn every later status reply into a device-list entry.
  // The watch stops for the scan and goes on after it, whichever way it ends.
  struct ScanEnd {
    MonitorEngine& engine;
    ~ScanEnd() {
      engine.parts_.Flags.Scanning.store(false);
      try {
        engine.ReleaseWatch();
      } catch (...) {  // the next look at the watch's timer tries again
      }
    }
  } scanEnd{*this};
  HoldWatch();
  if (news_ != nullptr) {
    news_->Tell(News::Of(NewsKind::kScanStarted));
  }
  flags.Scan.Clear();  // before Scanning is set: nothing this scan hears is lost

  // A line lost since the last open (closed here, or already by the poll): the list is emptied,
  // so the poll waits for a new choice, as after any scan.
  if (DropLostLine() || (!parts_.Port.IsOpen() && openedIndex_ >= 0)) {
    StopPoll();
  }
  if (parts_.Port.IsOpen()) {
    parts_.TreeView1.RemoveEntries();
    StopPoll();
    // A poll reply still on its way is taken as a poll reply, not listed as a scan answer.
    parts_.Time.Pause(kRescanPauseMs);
    flags.Scanning.store(true);
  } else {
    flags.Scanning.store(true);
    parts_.TreeView1.RemoveEntries();
    const OpenResult opened =
        parts_.Port.OpenPort(parts_.Settings.PortIndex, parts_.Settings.BaudIndex);
    if (opened != OpenResult::kOpened) {
      if (opened == OpenResult::kInUse) {
        parts_.Messages.PortInUse(parts_.Settings.PortIndex);
      }
      parts_.Messages.ShowMessage(kMessageFailure);
      return;
    }
    flags.PortOpen.store(true);
    openedIndex_ = parts_.Settings.PortIndex;
  }
  // Started once, right after the port has opened; a start that failed is tried again here.
  if (!parts_.Receiver.Started()) {
    parts_.Receiver.Start();
  }
  if (ScanAddresses()) {
    parts_.ProgressBar1.SetPosition(0);
  } else {
    RequestRefused(wasPolling);
  }
}

// A setting write goes out only to a chosen device: address 0 is the broadcast address, which
// every device on the line would obey. A write to it goes nowhere near the port and leaves the
// poll stopped. A write the port refuses or cannot get out in time counts as an unanswered request.
bool MonitorEngine::SendWrite(std::uint8_t* frame, std::size_t length, bool wasPolling) {
  if (slaveAddress_ == kBroadcastAddress) {
    return false;
  }
  EndRequest();
  if (parts_.Port.SendFrame(frame, length)) {
    return true;
  }
  RequestRefused(wasPolling);
  return false;
}

void MonitorEngine::UpDown1Click(bool up) {
  const bool wasPolling = polling_;
  StopPoll();
  const HeldWatch held(*this);
  std::uint8_t before = 0;
  const std::uint8_t value = parts_.Device.Change([up, &before](DeviceState& s) {
    before = s.CapacityAh;
    if (up) {
      if (s.CapacityAh < kCapacityMaxAh) {
        ++s.CapacityAh;
      }
    } else if (s.CapacityAh > kCapacityMinAh) {
      --s.CapacityAh;
    }
    return s.CapacityAh;
  });
  auto frame = BuildRegisterWrite(slaveAddress_, kRegCapacity, value);
  const bool sent = SendWrite(frame.data(), frame.size(), wasPolling);
  Written(SettingKind::kCapacity, before, value, sent);
  if (sent) {
    parts_.Time.Pause(kWritePauseMs);
    StartPoll();
  }
}

void MonitorEngine::UpDown2Click(bool up) {
  const bool wasPolling = polling_;
  StopPoll();
  const HeldWatch held(*this);
  float before = 0.0F;
  const float value = parts_.Device.Change([up, &before](DeviceState& s) {
    const float t = s.LowBatteryThreshold;
    before = t;
    if (up) {
      if (!(t >= kThresholdMax)) {
        s.LowBatteryThreshold = static_cast<float>(static_cast<double>(t) + kThresholdStep);
      }
    } else if (t > kThresholdMin) {
      s.LowBatteryThreshold = static_cast<float>(static_cast<double>(t) - kThresholdStep);
    }
    return s.LowBatteryThreshold;
  });
  auto frame = BuildThresholdWrite(slaveAddress_, value);
  const bool sent = SendWrite(frame.data(), frame.size(), wasPolling);
  Written(SettingKind::kLowThreshold, before, value, sent);
  if (sent) {
    parts_.Time.Pause(kWritePauseMs);
    StartPoll();
  }
}

void MonitorEngine::Written(SettingKind kind, double before, double after, bool sent) {
  if (news_ != nullptr) {
    news_->Tell(News::Written(kind, before, after, sent));
  }
}

void MonitorEngine::OptionWrite(std::uint8_t DeviceState::*field, std::uint8_t reg, int index,
                                SettingKind kind) {
  const bool wasPolling = polling_;
  StopPoll();
  const HeldWatch held(*this);
  parts_.Time.Pause(kWritePauseMs);
  const auto value = static_cast<std::uint8_t>(static_cast<unsigned>(index) & 0xFFU);
  const std::uint8_t before = parts_.Device.Change([field, value](DeviceState& s) {
    const std::uint8_t old = s.*field;
    s.*field = value;
    return old;
  });
  auto frame = BuildRegisterWrite(slaveAddress_, reg, value);
  const bool sent = SendWrite(frame.data(), frame.size(), wasPolling);
  Written(kind, before, value, sent);
  if (sent) {
    StartPoll();
  }
}

void MonitorEngine::RadioGroup1Click(int index) {
  OptionWrite(&DeviceState::BatteryPolicy, kRegBatteryPolicy, index, SettingKind::kPolicy);
}

void MonitorEngine::RadioGroup2Click(int index) {
  OptionWrite(&DeviceState::BacklightMode, kRegBacklight, index, SettingKind::kBacklight);
}

void MonitorEngine::RadioGroup3Click(int index) {
  OptionWrite(&DeviceState::BuzzerMode, kRegBuzzer, index, SettingKind::kBuzzer);
}

void MonitorEngine::Button2Click() {
  parts_.Device.Change([](DeviceState& s) {
    if (!(s.Temperature >= kTemperatureMax)) {
      s.Temperature = s.Temperature + kTemperatureStep;
    }
  });
}

void MonitorEngine::Button3Click() {
  parts_.Device.Change([](DeviceState& s) {
    if (s.Temperature > kTemperatureMin) {
      s.Temperature = s.Temperature - kTemperatureStep;
    }
  });
}

void MonitorEngine::FormClose() {
  openedIndex_ = -1;  // a tick that still comes opens nothing again
  if (parts_.Receiver.Started()) {
    parts_.Receiver.StopReceiver();
  }
  parts_.Port.ClosePort();
}

}  // namespace zornik
