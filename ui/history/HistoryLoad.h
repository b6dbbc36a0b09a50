// The history window's reads on a thread of their own: the newest request waits for the thread
// (one not yet taken is replaced), each read goes through the window's ui/HistoryReader.h, and
// what it gives is handed on. No Qt.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "journal/HistoryFormat.h"
#include "ui/history/HistoryReader.h"

namespace zornik::ui {

// Ranges up to this long are read per second, longer ones per minute.
bool UsesMinutes(std::int64_t spanMs);

// A read asked for.
struct HistoryRequest {
  std::int64_t FromMs = 0;
  std::int64_t ToMs = 0;
  bool Minutes = false;
  std::optional<HistoryDevice> Device;  // nothing: the newest sample's
  unsigned Serial = 0;
};

class HistoryLoader {
 public:
  using Done = std::function<void(std::shared_ptr<const HistoryData>, const HistoryRequest&)>;

  // `dataFolder` holds history/ and the journal. `done` is called on the loader's thread with
  // each read and the request it answers.
  HistoryLoader(std::filesystem::path dataFolder, Done done);
  // The thread is stopped and joined (a read under way is finished first).
  ~HistoryLoader();
  HistoryLoader(const HistoryLoader&) = delete;
  HistoryLoader& operator=(const HistoryLoader&) = delete;

  // The next read: replaces a request the thread has not yet taken.
  void Ask(const HistoryRequest& request);
  // Called on the loader's thread as each read begins (the tests hold a read there).
  void SetBeforeRead(std::function<void()> hook);

 private:
  void ReadLoop(std::stop_token stop);

  Done done_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<HistoryRequest> request_;  // the newest not yet taken by the thread
  std::function<void()> beforeRead_;
  HistoryReader history_;  // the thread's alone
  std::jthread reader_;
};

}  // namespace zornik::ui
