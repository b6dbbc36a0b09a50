/*
 * Runs history reads one after another on a background thread. Ask puts a request in a single slot
 * under the mutex and wakes ReadLoop, which empties the slot, runs the hook, reads and hands the
 * result to done_. The lock is released before the hook, the read and done_, so Ask does not wait
 * for them.
 */
#include "ui/history/HistoryLoad.h"

#include <exception>
#include <utility>

#include "journal/HistoryColumns.h"

namespace zornik::ui {

bool UsesMinutes(std::int64_t spanMs) {
  return spanMs > kSecondsRangeMaxMs;
}

HistoryLoader::HistoryLoader(std::filesystem::path dataFolder, Done done)
    : done_(std::move(done)), history_(std::move(dataFolder)) {
  // Started last, when the members ReadLoop uses are already built.
  reader_ = std::jthread([this](std::stop_token stop) { ReadLoop(stop); });
}

HistoryLoader::~HistoryLoader() {
  reader_.request_stop();
  wake_.notify_all();
}

void HistoryLoader::Ask(const HistoryRequest& request) {
  {
    const std::lock_guard lock(mutex_);
    request_ = request;
  }
  wake_.notify_all();
}

void HistoryLoader::SetBeforeRead(std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  beforeRead_ = std::move(hook);
}

void HistoryLoader::ReadLoop(std::stop_token stop) {
  for (;;) {
    HistoryRequest request;
    {
      std::unique_lock lock(mutex_);
      // False only when a stop is requested and no request waits; one still waiting then is read
      // first.
      if (!wake_.wait(lock, stop, [this] { return request_.has_value(); })) {
        return;
      }
      request = *request_;
      request_.reset();
    }
    std::function<void()> hook;
    {
      const std::lock_guard lock(mutex_);
      hook = beforeRead_;
    }
    if (hook) {
      hook();
    }
    std::shared_ptr<const HistoryData> data;
    try {
      data = std::make_shared<const HistoryData>(
          history_.Read(request.FromMs, request.ToMs, request.Minutes, request.Device));
    } catch (const std::exception&) {  // no memory for what was found: shown as unreadable
      // A read that throws still reaches done_, so its request gets an answer.
      auto nothing = std::make_shared<HistoryData>();
      nothing->FromMs = request.FromMs;
      nothing->ToMs = request.ToMs;
      nothing->Minutes = request.Minutes;
      nothing->Device = request.Device;
      nothing->Skipped = 1;
      data = std::move(nothing);
    }
    done_(std::move(data), request);
  }
}

}  // namespace zornik::ui
