// recording/ owns what is made of the engine's news, as plain rules with no Qt: the news line and
// its link watch (the one link rule), the recorders that turn news into records (EventRecorder
// for the journal, HistoryRecorder for the history), the alert rules and the command queue, and
// the watched units' lines (WatchedUnits: each unit's own recorders and rules). It may include
// monitor/ (the news), journal/ (the files and the event names) and protocol/. Words: a Recorder
// turns news into records; a Journal or a Writer keeps them in files; a Watch or Rules decide; a
// Queue holds work in order.
//
// The news line: the one way from the engine and the receiver to everything that records or
// raises from what they decide. Told on any thread (Tell: stamped with its moment and the chosen
// device, kept under a lock, nothing woken); read on one thread (Drain, on the timers the program
// already has), which hands every item in order to each reader, with the link watch's own news
// put in where the link turned. A reader is plain rules on that one thread and hears each item
// with the time it happened, however late the drain.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "monitor/News.h"
#include "recording/JournalClock.h"
#include "recording/LinkWatch.h"

namespace zornik {

class NewsReader {
 public:
  virtual ~NewsReader() = default;
  // One item, in order, stamped with its moment.
  virtual void Heard(const News& news) = 0;
  // The end of a drain: time has passed up to this moment.
  virtual void Tick(std::int64_t steadyMs, std::int64_t utcMs) = 0;
};

class NewsLine : public NewsSink {
 public:
  // `clock` must outlive the line; it is read on the telling threads too (under the lock).
  explicit NewsLine(JournalClock& clock) : clock_(clock) {}

  // Any thread: kept with this moment and the device chosen by then.
  void Tell(News news) override;
  // Before the first drain: `reader` hears every item from the next drain on, after the readers
  // added before it. It must outlive the line or the drains.
  void Add(NewsReader& reader) { readers_.push_back(&reader); }
  // The reading thread: everything told so far, in order, then the time up to now.
  void Drain();

  const LinkWatch& Link() const { return link_; }

 private:
  void Hand(const News& news);

  JournalClock& clock_;
  std::mutex mutex_;
  std::vector<News> queue_;  // under mutex_
  int port_ = 0;             // the device chosen last: under mutex_
  std::uint8_t address_ = 0;
  std::vector<News> draining_;
  int handedPort_ = 0;  // the device of the item handed last
  std::uint8_t handedAddress_ = 0;
  std::vector<NewsReader*> readers_;
  LinkWatch link_;
};

}  // namespace zornik
