// monitor/ owns the engine: the choice, the poll, the scan, the writes, the watched units
// (MonitorEngine, with the line's schedule in LineSchedule), what the
// receiver's outcomes set (ReceiverOutcomes, LinkFlags, SharedDeviceState), the requests counted
// for each unit (RequestTally), the controls and the clock it drives, and the news it tells
// (News.h). It may include protocol/, serial/ and config/;
// no Qt, nothing above it.
//
// The monitoring engine: the device choice and the 500 ms poll, the bus scan, the five setting
// writes and the temperature steps of the hidden buttons. Every member runs on the user-interface
// thread; the window's handlers are one-line calls into it. It reaches the port, the receiver
// thread and the window only through the interfaces it is given, and lets time pass only through
// its Clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/Integer.h"
#include "config/PortSettings.h"
#include "monitor/Controls.h"
#include "monitor/LineSchedule.h"
#include "monitor/LinkFlags.h"
#include "monitor/MessageSink.h"
#include "monitor/News.h"
#include "monitor/ReceiverControl.h"
#include "monitor/SharedDeviceState.h"
#include "serial/FramePort.h"

namespace zornik {

// What the engine's rules fix and the windows time and size their controls by.
inline constexpr int kPollPeriodMs = 500;      // Timer1: one poll request a tick
inline constexpr int kRefreshPeriodMs = 1000;  // Timer2: one display refresh a tick
inline constexpr std::uint8_t kFirstScanAddress = 1;
inline constexpr std::uint8_t kLastScanAddress = 247;
inline constexpr int kScanLength =
    kLastScanAddress - kFirstScanAddress + 1;  // ProgressBar1's range
inline constexpr int kScanPauseMs = 30;        // between two scan requests

// How long a scan waits, after the pause behind its last request, for answers still on their way:
// the status answer's time on the line at `baud` (5 characters of 11 bits) and the 3.5-character
// silence after it, the 16 ms that common USB-RS485 adapters hold received bytes back, and 100 ms
// for the device's own delay and the system's; in whole milliseconds, rounded up. A rate that is
// not positive counts as 4800 baud, the slowest.
constexpr int LateAnswerWaitMs(int baud) {
  constexpr int kAnswerBitsTimesTen = (50 + 35) * 11;  // 5 characters and 3.5 of silence
  constexpr int kAdapterHoldMs = 16;
  constexpr int kMarginMs = 100;
  const int rate = baud > 0 ? baud : 4800;
  return (kAnswerBitsTimesTen * 100 + rate - 1) / rate + kAdapterHoldMs + kMarginMs;
}

inline constexpr std::uint8_t kCapacityMinAh = 4;
inline constexpr std::uint8_t kCapacityMaxAh = 20;
inline constexpr std::uint8_t kStartingCapacityAh = kCapacityMinAh;  // shown until a reply

// Everything the engine works with. All references must outlive the engine.
struct MonitorParts {
  LinkFlags& Flags;
  SharedDeviceState& Device;
  const PortSettings& Settings;  // read at each press of the scan button
  FramePort& Port;
  ReceiverControl& Receiver;
  PollTimer& Timer1;
  ProgressBar& ProgressBar1;
  DeviceList& TreeView1;
  Clock& Time;
  MessageSink& Messages;  // "Неудача" when the operator's scan cannot open the port
};

class MonitorEngine {
 public:
  explicit MonitorEngine(const MonitorParts& parts);

  // Tells `news` (nullptr: nobody) of each choice, scan, lost line and setting write from now on.
  // It must outlive the engine or be replaced first.
  void SetNews(NewsSink* news) { news_ = news; }

  // The address of the chosen device; 0 (the broadcast address) until one is chosen.
  std::uint8_t SlaveAddress() const { return slaveAddress_; }
  // The index of the port the chosen device is polled on, as DeviceChosen tells it: the port
  // last opened, else the settings' port.
  int PortIndex() const { return openedIndex_ >= 0 ? openedIndex_ : parts_.Settings.PortIndex; }

  // A click in the device list; `selectedText` is the text of the selected entry, nullptr when no
  // entry is selected. The root entry changes nothing. Otherwise the text is read with StrToInt
  // (an InvalidIntegerError escapes and nothing changes), its low 8 bits become SlaveAddress, and
  // Timer1 is enabled; then the choice is told.
  void TreeView1Click(const std::string* selectedText);

  // A tick of Timer1: one request, chosen from the due flags as they stand when the tick begins:
  // the register read when it is due (also in the moment between the two writes of a pair), else
  // the status query. A request that cannot go out counts as one that was not answered. A lost
  // line is closed (receiver stopped first), and while it is closed the tick opens the port of
  // the last open again, silently and at most once a second, and starts a new receiver.
  void Timer1Timer();

  // The button "Обновить список": opens the port when none is open (the first press, or the
  // first after the line was lost; "Неудача" when it cannot) and starts the receiver, empties the
  // device list and sends the status query to addresses 1 to 247, 30 ms apart. After the last
  // pause it waits LateAnswerWaitMs for late answers, then asks each address once more, in order
  // and 30 ms apart, whose answer came late (while another address was asked) or came spoiled and
  // never clean, and waits for late answers once more after them. Each address is listed once,
  // whenever its answer comes while the scan lasts; the progress bar stays at its top during the
  // second round and goes back to 0 at the end. A rescan stops the
  // poll, waits 100 ms for a late poll reply, and leaves the poll stopped. A scan that ends on a
  // refused send (a stuck or lost line) counts as an unanswered request: Online falls, and a poll
  // that ran before the press goes on. Returns when the scan has ended; Scanning is set from the
  // first request's turn on and cleared on every way out. An exception from ReceiverControl::Start
  // escapes (the port stays open, and the next press tries to start the receiver again).
  void Button1Click();

  // Setting writes. `up` is true for the upper arrow. Each stops the poll while it works and
  // starts it again once its request has gone out. A request the port refuses or cannot get out in
  // time counts as an unanswered one: Online falls at once, and a poll that ran before the write
  // goes on (a port has been opened). A write is never sent to address 0 (no device chosen): the
  // port is not asked and the poll stays stopped.
  void UpDown1Click(bool up);  // battery capacity, register 9, 4 to 20 Ah
  void UpDown2Click(bool up);  // low-battery threshold, registers 13-14, 20.0 to 26.0 V
  // Option lists: `index` is the chosen item (its low 8 bits are written).
  void RadioGroup1Click(int index);  // battery policy, register 10
  void RadioGroup2Click(int index);  // display backlight, register 11
  void RadioGroup3Click(int index);  // buzzer, register 12

  // The hidden buttons "+" (Button2Click) and "-" (Button3Click): the temperature one degree up
  // unless it is 125 or more, or one degree down if it is above -55, in single precision, under
  // the state's lock. Nothing is sent; the window redraws after each.
  void Button2Click();
  void Button3Click();

  // The main window closes: stops the receiver if it was started, then closes the port.
  void FormClose();

  // The watched units. `timer` (nullptr: none, and nothing is watched) calls WatchTurn; it must
  // outlive the engine or be replaced first.
  void SetWatchTimer(WatchTimer* timer) { watchTimer_ = timer; }
  // Watches `units` beside the chosen unit from now on (an empty list stops the watch): each is
  // asked in the gaps of the chosen unit's poll, as the line's schedule says, on the line of the
  // last open. Nothing is asked while no port has been opened.
  void SetWatched(const std::vector<std::uint8_t>& units);
  // Watching resumes after a start with no scan and no click: the settings' port is opened (and
  // tried again every second while it cannot be, silently), the receiver started, `units`
  // watched and `chosen` (0: none) chosen as a click in the list would.
  void ResumeWatch(const std::vector<std::uint8_t>& units, std::uint8_t chosen);
  // The watch's timer ran out, or an answer came: what the schedule says is sent and the timer
  // armed for the next look.
  void WatchTurn();
  const LineSchedule& Schedule() const { return schedule_; }
  // The chosen unit's poll runs (Timer1 enabled by the engine).
  bool Polling() const { return polling_; }

  // The request tally (LinkFlags::Requests) counts each poll and watch request that went out to
  // its unit; scan queries and setting writes are not counted. The request under way ends when
  // the next request of any kind goes out, at each poll tick, and for the watch's when the watch
  // looks past its time: unanswered past its exchange limit (ExchangeLimitMs at the line's rate)
  // it is a timeout, cut short before it counts nothing. A poll request still unanswered when a
  // watch request goes out (only once its exchange is over) is a timeout too.

 private:
  bool SendPoll(std::uint8_t* frame, std::size_t length);
  void EndRequest();
  void OpenRequest(std::uint8_t address, Asker asker, WatchAsk what);
  void RequestWent(std::uint8_t address, bool sent);
  bool SendWrite(std::uint8_t* frame, std::size_t length, bool wasPolling);
  void RequestRefused(bool wasPolling);
  void StartPoll();
  void StopPoll();
  bool ScanAddresses();
  bool AskStatus(std::uint8_t address);
  void OptionWrite(std::uint8_t DeviceState::*field, std::uint8_t reg, int index, SettingKind kind);
  void Written(SettingKind kind, double before, double after, bool sent);
  bool DropLostLine();
  void DropLine();
  bool LineReady();
  void HoldWatch();
  void ReleaseWatch();
  // The watch held while a setting write has the line.
  struct HeldWatch {
    explicit HeldWatch(MonitorEngine& engine) : engine_(engine) { engine_.HoldWatch(); }
    ~HeldWatch() {
      try {
        engine_.ReleaseWatch();
      } catch (...) {  // the next look at the watch's timer tries again
      }
    }
    HeldWatch(const HeldWatch&) = delete;
    HeldWatch& operator=(const HeldWatch&) = delete;
    MonitorEngine& engine_;
  };
  bool Watching() const { return watchTimer_ != nullptr && !schedule_.Units().empty(); }
  int LineBaud() const;

  MonitorParts parts_;
  NewsSink* news_ = nullptr;
  std::uint8_t slaveAddress_ = 0;
  bool polling_ = false;           // Timer1 is enabled (only the engine turns it)
  int openedIndex_ = -1;           // the port index of the last open; -1 before the first
  std::int64_t lastReopenMs_ = 0;  // the last try to open a lost line again (Clock::NowMs)
  WatchTimer* watchTimer_ = nullptr;
  LineSchedule schedule_;
  std::int64_t requestEndsMs_ = 0;  // the exchange limit of the tally's request under way
};

}  // namespace zornik
