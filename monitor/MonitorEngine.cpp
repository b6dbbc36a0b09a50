#include "monitor/MonitorEngine.h"

#include <limits>

#include "protocol/Frames.h"

namespace zornik {

namespace {

constexpr std::uint8_t kFirstScanAddress = 1;
constexpr std::uint8_t kLastScanAddress = 247;
constexpr int kScanPauseMs = 30;
constexpr int kRescanPauseMs = 100;
constexpr int kWritePauseMs = 200;
constexpr std::uint8_t kBroadcastAddress = 0;

constexpr std::uint8_t kCapacityMin = 4;
constexpr std::uint8_t kCapacityMax = 20;
constexpr float kThresholdMin = 20.0F;
constexpr float kThresholdMax = 26.0F;
constexpr double kThresholdStep = 0.1;

}  // namespace

InvalidIntegerError::InvalidIntegerError(const std::string& text)
    : std::runtime_error("'" + text + "' is not a valid integer value") {}

std::int32_t StrToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  // The magnitude, up to 2147483648 (the magnitude of the smallest value).
  const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      throw InvalidIntegerError(text);
    }
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) {
      throw InvalidIntegerError(text);
    }
  }
  if (i == firstDigit || (!negative && magnitude == limit)) {
    throw InvalidIntegerError(text);
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

MonitorEngine::MonitorEngine(const MonitorParts& parts) : parts_(parts) {}

void MonitorEngine::TreeView1Click(const std::string* selectedText) {
  if (selectedText == nullptr || *selectedText == kDeviceListRoot) {
    return;
  }
  const std::int32_t value = StrToInt(*selectedText);
  slaveAddress_ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFU);
  parts_.Timer1.Enable();
}

// One poll request. The answer mark is taken before the send, so an answer to this very request
// cannot be mistaken for an answer to the one before it. Once the request has gone out, Online
// falls only when no accepted reply came in since the previous request went out; a reply that
// comes in while this one is on its way puts Online back (the receiver marks, then sets Online,
// so whichever side runs last leaves it set). A refused send gives the mark back and leaves Online.
bool MonitorEngine::SendPoll(std::uint8_t* frame, std::size_t length) {
  LinkFlags& flags = parts_.Flags;
  const bool answered = flags.Answered.exchange(false);
  if (!parts_.Port.SendFrame(frame, length)) {
    if (answered) {
      flags.Answered.store(true);
    }
    return false;
  }
  if (!answered) {
    flags.Online.store(false);
    if (flags.Answered.load()) {
      flags.Online.store(true);
    }
  }
  return true;
}

void MonitorEngine::Timer1Timer() {
  LinkFlags& flags = parts_.Flags;
  if (flags.RegistersDue.load()) {
    auto frame = BuildRegisterRead(slaveAddress_);
    if (!SendPoll(frame.data(), frame.size())) {
      return;
    }
  }
  if (flags.StatusDue.load()) {
    auto frame = BuildStatusQuery(slaveAddress_);
    SendPoll(frame.data(), frame.size());
  }
}

// False when a send was refused: the scan ends there.
bool MonitorEngine::ScanAddresses() {
  for (unsigned a = kFirstScanAddress; a <= kLastScanAddress; ++a) {
    auto frame = BuildStatusQuery(static_cast<std::uint8_t>(a));
    if (!parts_.Port.SendFrame(frame.data(), frame.size())) {
      return false;
    }
    parts_.ProgressBar1.Step();
    parts_.Time.Pause(kScanPauseMs);
  }
  return true;
}

void MonitorEngine::Button1Click() {
  LinkFlags& flags = parts_.Flags;
  flags.Scanning.store(true);
  // Scanning is cleared on every way out, an exception from the port or the receiver included:
  // left set, it would turn every later status reply into a device-list entry.
  struct ScanEnd {
    LinkFlags& flags;
    ~ScanEnd() { flags.Scanning.store(false); }
  } scanEnd{flags};

  if (parts_.Port.IsOpen()) {
    parts_.TreeView1.RemoveEntries();
    parts_.Timer1.Disable();
    parts_.Time.Pause(kRescanPauseMs);
  } else {
    parts_.TreeView1.RemoveEntries();
    if (!parts_.Port.OpenPort(parts_.Settings.PortIndex, parts_.Settings.BaudIndex)) {
      return;
    }
    flags.PortOpen.store(true);
  }
  // Started once, right after the port has opened; a start that failed is tried again here.
  if (!parts_.Receiver.Started()) {
    parts_.Receiver.Start();
  }
  if (ScanAddresses()) {
    parts_.ProgressBar1.SetPosition(0);
  }
}

// A setting write goes out only to a chosen device: address 0 is the broadcast address, which
// every device on the line would obey. A write to it is refused like a send the port refuses.
bool MonitorEngine::SendWrite(std::uint8_t* frame, std::size_t length) {
  if (slaveAddress_ == kBroadcastAddress) {
    return false;
  }
  return parts_.Port.SendFrame(frame, length);
}

void MonitorEngine::UpDown1Click(bool up) {
  parts_.Timer1.Disable();
  const std::uint8_t value = parts_.Device.Change([up](DeviceState& s) {
    if (up) {
      if (s.CapacityAh < kCapacityMax) {
        ++s.CapacityAh;
      }
    } else if (s.CapacityAh > kCapacityMin) {
      --s.CapacityAh;
    }
    return s.CapacityAh;
  });
  auto frame = BuildRegisterWrite(slaveAddress_, kRegCapacity, value);
  if (SendWrite(frame.data(), frame.size())) {
    parts_.Time.Pause(kWritePauseMs);
    parts_.Timer1.Enable();
  }
}

void MonitorEngine::UpDown2Click(bool up) {
  parts_.Timer1.Disable();
  const float value = parts_.Device.Change([up](DeviceState& s) {
    const float t = s.LowBatteryThreshold;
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
  if (SendWrite(frame.data(), frame.size())) {
    parts_.Time.Pause(kWritePauseMs);
    parts_.Timer1.Enable();
  }
}

void MonitorEngine::OptionWrite(std::uint8_t DeviceState::*field, std::uint8_t reg, int index) {
  parts_.Timer1.Disable();
  parts_.Time.Pause(kWritePauseMs);
  const auto value = static_cast<std::uint8_t>(static_cast<unsigned>(index) & 0xFFU);
  parts_.Device.Change([field, value](DeviceState& s) { s.*field = value; });
  auto frame = BuildRegisterWrite(slaveAddress_, reg, value);
  if (SendWrite(frame.data(), frame.size())) {
    parts_.Timer1.Enable();
  }
}

void MonitorEngine::RadioGroup1Click(int index) {
  OptionWrite(&DeviceState::BatteryPolicy, kRegBatteryPolicy, index);
}

void MonitorEngine::RadioGroup2Click(int index) {
  OptionWrite(&DeviceState::BacklightMode, kRegBacklight, index);
}

void MonitorEngine::RadioGroup3Click(int index) {
  OptionWrite(&DeviceState::BuzzerMode, kRegBuzzer, index);
}

void MonitorEngine::FormClose() {
  if (parts_.Receiver.Started()) {
    parts_.Receiver.StopReceiver();
  }
  parts_.Port.ClosePort();
}

}  // namespace zornik
