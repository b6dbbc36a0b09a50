// The simulated UPS: a small physical model of mains, battery, charger, load and temperature
// sensor that runs on model time, keeps the settings the master writes and shows everything as
// the 16 holding registers and the status byte of the real device.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "protocol/DeviceState.h"
#include "protocol/Frames.h"

namespace zornik::sim {

enum class Scenario {
  kSteady,        // mains present all the time, the battery charging towards full
  kOutage,        // mains lost, running on battery, discharged, load dropped, mains back
  kFaultySensor,  // like steady, but the temperature sensor comes and goes
};

// Model constants. A model frozen at time 0 (a speed of 0) reports what follows from these alone
// until a master writes a setting: steady, 60 % charge, 24.75 V on the battery, 1.2 A charging.
struct ModelConstants {
  static constexpr double kSteadyStartCharge = 60.0;  // percent
  static constexpr double kOutageStartCharge = 30.0;  // percent
  static constexpr double kRestVoltageEmpty = 23.0;   // V at 0 %, no current
  static constexpr double kRestVoltageSpan = 2.5;     // V from 0 % to 100 %
  static constexpr double kResistanceAh = 2.5;        // internal resistance times capacity, ohm·Ah
  static constexpr double kBulkChargeRate = 0.1;      // charge current in bulk, times capacity
  static constexpr double kTaperStart = 60.0;     // percent where the charge current starts falling
  static constexpr double kTaperMargin = 1.0;     // the taper aims this far past 100 % to end
  static constexpr double kSupplyOnMains = 24.0;  // V, regulated output on mains
  static constexpr double kLoadCurrent = 5.0;     // A drawn by the load from the battery
  static constexpr double kOutputDrop = 0.5;      // V lost between battery and output on battery
  static constexpr double kTemperatureMean = 25.0;    // degrees Celsius
  static constexpr double kTemperatureSwing = 3.0;    // degrees Celsius
  static constexpr double kTemperaturePeriod = 1200;  // s
  static constexpr double kRecoveredMargin = 1.5;     // V over the threshold that ends "discharged"
  static constexpr double kOutageStart = 10.0;        // s: mains lost (outage scenario)
  static constexpr double kOutageAfterDrop = 120.0;   // s: mains back after the load was dropped
  static constexpr double kSensorCycle = 60.0;        // s (faulty-sensor scenario)
  static constexpr double kSensorLostUntil = 20.0;    // s into the cycle: no sensor
  static constexpr double kSensorStuckUntil = 30.0;  // s into the cycle: sensor reads kStuckReading
  static constexpr float kLostReading = -127.0F;     // temperature register without a sensor
  static constexpr float kStuckReading = 85.0F;      // a sensor's power-on reading

  static constexpr std::uint8_t kCapacityAh = 12;
  static constexpr std::uint8_t kBatteryPolicy = 0;  // disconnect the load at discharge
  static constexpr std::uint8_t kBacklight = 0;      // automatic
  static constexpr std::uint8_t kBuzzer = 1;         // on
  static constexpr float kThreshold = 22.5F;         // V
};

class UpsModel {
 public:
  explicit UpsModel(Scenario scenario = Scenario::kSteady);

  // Runs the model forward by `seconds` of model time (nothing happens for 0 or less).
  void Advance(double seconds);
  double Time() const { return time_; }

  // What the device reports.
  DeviceState State() const;
  std::uint8_t StatusByte() const;  // bit 0: the load is connected
  std::array<std::uint16_t, kRegisterCount> Registers() const;

  // True for the registers a master may write (9 to 14).
  static bool Writable(std::uint16_t reg) {
    return reg >= kRegCapacity && reg <= kRegThreshold + 1;
  }
  // Stores values into consecutive writable registers from `first` (the caller has checked the
  // range); one-byte settings keep their low byte. The new settings act on the model at once.
  void WriteRegisters(std::uint16_t first, std::span<const std::uint16_t> values);

  // The physical state, for tests and the trace.
  bool MainsPresent() const { return mains_; }
  bool LoadConnected() const { return loadConnected_; }
  bool Discharged() const { return discharged_; }
  double ChargeLevel() const { return charge_; }

 private:
  void Step(double dt);
  void Settle();  // recomputes what follows from the state and settings without time passing
  double Capacity() const;
  float Threshold() const;
  double ChargeCurrent() const;
  double BatteryVoltage() const;
  bool SensorPresent() const;

  Scenario scenario_;
  double time_ = 0.0;
  double charge_;  // percent, 0 to 100
  bool mains_ = true;
  bool loadConnected_ = true;
  bool discharged_ = false;
  bool outageOver_ = false;
  double loadDroppedAt_ = -1.0;

  std::uint8_t capacity_ = ModelConstants::kCapacityAh;
  std::uint8_t policy_ = ModelConstants::kBatteryPolicy;
  std::uint8_t backlight_ = ModelConstants::kBacklight;
  std::uint8_t buzzer_ = ModelConstants::kBuzzer;
  std::array<std::uint16_t, 2> thresholdWords_{};  // registers 13 and 14 as written
};

}  // namespace zornik::sim
