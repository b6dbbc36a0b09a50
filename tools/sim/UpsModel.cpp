#include "tools/sim/UpsModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zornik::sim {

namespace {

using C = ModelConstants;

constexpr double kSecondsPerHour = 3600.0;
constexpr double kLongestStep = 1.0;     // s of model time per integration step, at most ...
constexpr double kMostSteps = 100000.0;  // ... unless that would take more steps than this

std::uint16_t Word(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>((high << 8) | low);
}

void PutFloat(std::array<std::uint16_t, kRegisterCount>& regs, std::size_t first, float value) {
  const auto b = FloatToWire(value);
  regs[first] = Word(b[0], b[1]);
  regs[first + 1] = Word(b[2], b[3]);
}

}  // namespace

UpsModel::UpsModel(Scenario scenario)
    : scenario_(scenario),
      charge_(scenario == Scenario::kOutage ? C::kOutageStartCharge : C::kSteadyStartCharge) {
  const auto b = FloatToWire(C::kThreshold);
  thresholdWords_ = {Word(b[0], b[1]), Word(b[2], b[3])};
  Settle();
}

void UpsModel::Advance(double seconds) {
  if (!(seconds > 0.0)) {
    return;
  }
  const double steps = std::ceil(seconds / std::max(kLongestStep, seconds / kMostSteps));
  const double dt = seconds / steps;
  for (double i = 0; i < steps; ++i) {
    Step(dt);
  }
}

void UpsModel::Step(double dt) {
  // Charge flows with the state at the start of the step.
  const double percentPerAmpereSecond = 100.0 / (Capacity() * kSecondsPerHour);
  if (mains_) {
    charge_ += ChargeCurrent() * percentPerAmpereSecond * dt;
  } else if (loadConnected_) {
    charge_ -= C::kLoadCurrent * percentPerAmpereSecond * dt;
  }
  charge_ = std::clamp(charge_, 0.0, 100.0);
  time_ += dt;

  if (scenario_ == Scenario::kOutage && !outageOver_) {
    if (loadDroppedAt_ >= 0.0 && time_ >= loadDroppedAt_ + C::kOutageAfterDrop) {
      outageOver_ = true;
      mains_ = true;
    } else if (time_ >= C::kOutageStart) {
      mains_ = false;
    }
  }
  Settle();
}

void UpsModel::Settle() {
  if (mains_) {
    loadConnected_ = true;
    // "Discharged" ends once the charging battery is well above the threshold again.
    if (discharged_ && !(BatteryVoltage() < Threshold() + C::kRecoveredMargin)) {
      discharged_ = false;
    }
    return;
  }
  if (!loadConnected_) {
    return;
  }
  if (BatteryVoltage() < Threshold()) {
    discharged_ = true;
  }
  const bool dropAtDischarge = policy_ == 0;
  if ((discharged_ && dropAtDischarge) || charge_ <= 0.0) {
    loadConnected_ = false;
    loadDroppedAt_ = time_;
  }
}

double UpsModel::Capacity() const {
  return std::max<double>(1.0, capacity_);
}

float UpsModel::Threshold() const {
  const std::uint8_t b[4] = {
      static_cast<std::uint8_t>(thresholdWords_[0] >> 8),
      static_cast<std::uint8_t>(thresholdWords_[0]),
      static_cast<std::uint8_t>(thresholdWords_[1] >> 8),
      static_cast<std::uint8_t>(thresholdWords_[1]),
  };
  return FloatFromWire(b);
}

double UpsModel::ChargeCurrent() const {
  if (!mains_ || charge_ >= 100.0) {
    return 0.0;
  }
  // Falls in proportion to what is missing, aimed a little past full so that it ends.
  const double aim = 100.0 + C::kTaperMargin;
  const double taper = std::min(1.0, (aim - charge_) / (aim - C::kTaperStart));
  return C::kBulkChargeRate * Capacity() * taper;
}

double UpsModel::BatteryVoltage() const {
  const double rest = C::kRestVoltageEmpty + C::kRestVoltageSpan * charge_ / 100.0;
  const double resistance = C::kResistanceAh / Capacity();
  if (mains_) {
    return rest + ChargeCurrent() * resistance;
  }
  if (loadConnected_) {
    return std::max(0.0, rest - C::kLoadCurrent * resistance);
  }
  return rest;
}

bool UpsModel::SensorPresent() const {
  if (scenario_ != Scenario::kFaultySensor) {
    return true;
  }
  return std::fmod(time_, C::kSensorCycle) >= C::kSensorLostUntil;
}

DeviceState UpsModel::State() const {
  DeviceState s;
  const double battery = BatteryVoltage();
  const double current = ChargeCurrent();
  s.BatteryVoltage = static_cast<float>(battery);
  if (mains_) {
    s.SupplyVoltage = static_cast<float>(C::kSupplyOnMains);
  } else if (loadConnected_) {
    s.SupplyVoltage = static_cast<float>(std::max(0.0, battery - C::kOutputDrop));
  }
  s.ChargeCurrent = static_cast<float>(current);
  s.ChargePercent = static_cast<float>(std::lround(charge_));

  const double phase = std::fmod(time_, C::kSensorCycle);
  if (!SensorPresent()) {
    s.Temperature = C::kLostReading;
  } else if (scenario_ == Scenario::kFaultySensor && phase < C::kSensorStuckUntil) {
    s.Temperature = C::kStuckReading;
  } else {
    const double angle = 2.0 * std::numbers::pi * time_ / C::kTemperaturePeriod;
    s.Temperature =
        static_cast<float>(C::kTemperatureMean + C::kTemperatureSwing * std::sin(angle));
  }

  s.CapacityAh = capacity_;
  s.BatteryPolicy = policy_;
  s.BacklightMode = backlight_;
  s.BuzzerMode = buzzer_;
  s.LowBatteryThreshold = Threshold();

  std::uint8_t bits = 0;
  if (mains_) {
    bits |= kBitMains;
  } else {
    bits |= kBitOnBattery;
  }
  if (current > 0.0) {
    bits |= kBitCharging;
  }
  if (SensorPresent()) {
    bits |= kBitSensor;
  }
  if (discharged_) {
    bits |= kBitDischarged;
  }
  s.StatusBits = bits;
  return s;
}

std::uint8_t UpsModel::StatusByte() const {
  return loadConnected_ ? kStatusLoadConnected : 0;
}

std::array<std::uint16_t, kRegisterCount> UpsModel::Registers() const {
  const DeviceState s = State();
  std::array<std::uint16_t, kRegisterCount> regs{};
  PutFloat(regs, kRegBatteryVoltage, s.BatteryVoltage);
  PutFloat(regs, kRegSupplyVoltage, s.SupplyVoltage);
  PutFloat(regs, kRegChargeCurrent, s.ChargeCurrent);
  regs[kRegChargePercent] = static_cast<std::uint16_t>(s.ChargePercent);
  PutFloat(regs, kRegTemperature, s.Temperature);
  regs[kRegCapacity] = s.CapacityAh;
  regs[kRegBatteryPolicy] = s.BatteryPolicy;
  regs[kRegBacklight] = s.BacklightMode;
  regs[kRegBuzzer] = s.BuzzerMode;
  regs[kRegThreshold] = thresholdWords_[0];  // as written: any bit pattern comes back unchanged
  regs[kRegThreshold + 1] = thresholdWords_[1];
  regs[kRegStatusBits] = s.StatusBits;
  return regs;
}

void UpsModel::WriteRegisters(std::uint16_t first, std::span<const std::uint16_t> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto reg = static_cast<std::uint16_t>(first + i);
    const auto low = static_cast<std::uint8_t>(values[i] & 0xFF);
    switch (reg) {
      case kRegCapacity:
        capacity_ = low;
        break;
      case kRegBatteryPolicy:
        policy_ = low;
        break;
      case kRegBacklight:
        backlight_ = low;
        break;
      case kRegBuzzer:
        buzzer_ = low;
        break;
      case kRegThreshold:
        thresholdWords_[0] = values[i];
        break;
      case kRegThreshold + 1:
        thresholdWords_[1] = values[i];
        break;
      default:
        break;  // read-only: the caller keeps writes inside 9 to 14
    }
  }
  Settle();
}

}  // namespace zornik::sim
