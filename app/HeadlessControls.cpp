#include "app/HeadlessControls.h"

#include <cstdio>

namespace zornik::app {

HeadlessControls::HeadlessControls(WatchCore& core, QObject* parent)
    : QObject(parent), core_(core) {
  core_.Attach({*this, *this, *this, *this, *this});
  poll_.setInterval(kPollPeriodMs);
  poll_.setTimerType(Qt::PreciseTimer);  // a coarse timer may move a tick by 5 % (25 ms)
  refresh_.setInterval(kRefreshPeriodMs);
  connect(&poll_, &QTimer::timeout, this, [this] {
    core_.Engine().Timer1Timer();
    core_.Tick();
  });
  connect(&refresh_, &QTimer::timeout, &core_, &WatchCore::Tick);
  refresh_.start();
}

std::vector<std::string> HeadlessControls::Entries() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

std::string HeadlessControls::LoadCaption() const {
  const std::lock_guard lock(mutex_);
  return loadCaption_;
}

void HeadlessControls::Enable() {
  if (!poll_.isActive()) {
    poll_.start();
  }
}

void HeadlessControls::Disable() {
  poll_.stop();
}

void HeadlessControls::RemoveEntries() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
}

void HeadlessControls::AddDeviceEntry(std::string text) {
  const std::lock_guard lock(mutex_);
  entries_.push_back(std::move(text));
}

void HeadlessControls::SetLoadCaption(std::string text) {
  const std::lock_guard lock(mutex_);
  loadCaption_ = std::move(text);
}

void HeadlessControls::ShowMessage(const std::string& text) {
  if (output_) {
    output_(text);
    return;
  }
  std::fprintf(stderr, "zornik: %s\n", text.c_str());
}

}  // namespace zornik::app
