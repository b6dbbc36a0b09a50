// The engine's pauses on the user-interface thread: they last their time, carry out what other
// threads post meanwhile (the receiver's hand-over), paint, and hold timers until the handler
// that paused has returned. (That the operator's input waits and the window answers the window
// manager is shown on a real X screen by ui_scan_window_test.)
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/ServingClock.h"

namespace zornik::test {

// A widget that counts its paint events.
class CountingWidget : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* /*event*/) override { ++paints; }
};

class TestServingClock : public QObject {
  Q_OBJECT

 private slots:
  void pausesLastTheirTime();
  void postedEventsAreCarriedOutDuringThePause();
  void paintsDuringThePause();
  void timersWaitUntilTheHandlerHasReturned_data();
  void timersWaitUntilTheHandlerHasReturned();
  void aTimerStoppedAfterThePauseDoesNotTick_data();
  void aTimerStoppedAfterThePauseDoesNotTick();
  void aPauseInsideAPauseEndsOnTime();
  void onAnotherThreadAPauseOnlyBlocks();
};

void TestServingClock::pausesLastTheirTime() {
  app::ServingClock clock;
  for (const int ms : {0, 1, 30, 100}) {
    QElapsedTimer timer;
    timer.start();
    clock.Pause(ms);
    const qint64 took = timer.nsecsElapsed() / 1000000;
    QVERIFY2(took >= ms, qPrintable(QStringLiteral("%1 ms took %2 ms").arg(ms).arg(took)));
  }
}

// Another thread posts to the user-interface thread during the pause, as the receiver does:
// carried out before the pause ends, in the order posted.
void TestServingClock::postedEventsAreCarriedOutDuringThePause() {
  app::ServingClock clock;
  QObject target;
  std::vector<int> done;
  std::thread poster([&target, &done] {
    for (int i = 0; i < 3; ++i) {
      QMetaObject::invokeMethod(
          &target, [&done, i] { done.push_back(i); }, Qt::QueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  clock.Pause(200);
  poster.join();
  QCOMPARE(done, (std::vector<int>{0, 1, 2}));
}

void TestServingClock::paintsDuringThePause() {
  app::ServingClock clock;
  CountingWidget widget;
  widget.resize(50, 50);
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget));
  const int before = widget.paints;
  widget.update();
  clock.Pause(100);
  QVERIFY(widget.paints > before);
}

// A timer that falls due during the pause (the poll, the display refresh, an arrow's repeat)
// does not run in it, of whichever kind the system makes it: on Windows the precise ones and
// those under 20 ms come as events posted from another thread, the zero-interval ones as events
// the dispatcher posts to itself, the others as the system's own timer messages. A timer left
// alone: no busy wait.
void TestServingClock::timersWaitUntilTheHandlerHasReturned_data() {
  QTest::addColumn<int>("interval");
  QTest::addColumn<Qt::TimerType>("type");
  QTest::addColumn<bool>("dueBefore");  // its tick already due when the pause begins
  QTest::newRow("coarse 5 ms") << 5 << Qt::CoarseTimer << false;
  QTest::newRow("precise 5 ms") << 5 << Qt::PreciseTimer << false;
  QTest::newRow("coarse 30 ms") << 30 << Qt::CoarseTimer << false;
  QTest::newRow("precise 30 ms, as the poll") << 30 << Qt::PreciseTimer << false;
  QTest::newRow("zero interval") << 0 << Qt::CoarseTimer << false;
  QTest::newRow("precise 1 ms, due before") << 1 << Qt::PreciseTimer << true;
  QTest::newRow("coarse 20 ms, due before") << 20 << Qt::CoarseTimer << true;
}

void TestServingClock::timersWaitUntilTheHandlerHasReturned() {
  QFETCH(int, interval);
  QFETCH(Qt::TimerType, type);
  QFETCH(bool, dueBefore);
  app::ServingClock clock;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(interval);
  timer.setTimerType(type);
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();
  if (dueBefore) {
    // The thread busy in a handler while the timer falls due: its tick waits in the queue (a
    // Windows timer posts it meanwhile) when the pause begins.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 3 * interval + 20) {
    }
  }
  clock.Pause(100);
  clock.Pause(60);  // a second pause of the same handler holds it again
  QCOMPARE(ticks, 0);
  QTRY_VERIFY_WITH_TIMEOUT(ticks > 0, 5000);
}

// The handler stops the timer after its pause (a setting write, the end of a scan): the tick held
// in the pause does not run afterwards; started again, the timer gives its first tick only after
// a whole interval, as after any start, not the held one at once.
void TestServingClock::aTimerStoppedAfterThePauseDoesNotTick_data() {
  QTest::addColumn<Qt::TimerType>("type");
  QTest::addColumn<bool>("restarted");
  QTest::newRow("precise, stopped") << Qt::PreciseTimer << false;
  QTest::newRow("precise, started again") << Qt::PreciseTimer << true;
  QTest::newRow("coarse, stopped") << Qt::CoarseTimer << false;
  QTest::newRow("coarse, started again") << Qt::CoarseTimer << true;
}

void TestServingClock::aTimerStoppedAfterThePauseDoesNotTick() {
  QFETCH(Qt::TimerType, type);
  QFETCH(bool, restarted);
  app::ServingClock clock;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(5);
  timer.setTimerType(type);
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();
  clock.Pause(60);
  timer.stop();
  if (restarted) {
    timer.start(2000);
  }
  QTest::qWait(300);
  QCOMPARE(ticks, 0);
}

void TestServingClock::aPauseInsideAPauseEndsOnTime() {
  app::ServingClock clock;
  QObject target;
  qint64 innerTook = -1;
  QMetaObject::invokeMethod(
      &target,
      [&clock, &innerTook] {
        QElapsedTimer inner;
        inner.start();
        clock.Pause(30);
        innerTook = inner.elapsed();
      },
      Qt::QueuedConnection);
  QElapsedTimer outer;
  outer.start();
  clock.Pause(60);
  const qint64 outerTook = outer.elapsed();
  QVERIFY(innerTook >= 30);
  QVERIFY2(outerTook >= 60 && outerTook < 1000, qPrintable(QString::number(outerTook)));
}

void TestServingClock::onAnotherThreadAPauseOnlyBlocks() {
  app::ServingClock clock;
  QObject target;
  std::atomic<bool> served{false};
  QMetaObject::invokeMethod(
      &target, [&served] { served = true; }, Qt::QueuedConnection);
  qint64 took = -1;
  std::thread other([&clock, &took] {
    QElapsedTimer timer;
    timer.start();
    clock.Pause(30);
    took = timer.elapsed();
  });
  other.join();
  QVERIFY(took >= 30);
  QVERIFY(!served);  // the user-interface thread's queue was not touched from there
  QTRY_VERIFY(served);
}

}  // namespace zornik::test

QTEST_MAIN(zornik::test::TestServingClock)
#include "serving_clock_test.moc"
