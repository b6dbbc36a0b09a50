// What the Windows line tests share: a recorder of the receiver's reports that also keeps a handle
// to the receiver's thread (for its CPU time).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/DeviceState.h"
#include "serial/ReceiverEvents.h"
#include "tests/serial/recording_events.h"

namespace zornik::test {

// Records the reports in order and keeps a handle to the receiver's thread.
class RecordingEvents : public ReportRecorder {
 public:
  ~RecordingEvents() override {
    if (thread_ != nullptr) {
      CloseHandle(thread_);
    }
  }

  // The receiver's thread, once it has made a pass; nullptr before.
  HANDLE ReceiverThread() const {
    const std::lock_guard lock(mutex_);
    return thread_;
  }

 protected:
  bool NoteReceiverThread() const override {
    return DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_,
                           0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
  }

 private:
  mutable HANDLE thread_ = nullptr;
};

}  // namespace zornik::test
