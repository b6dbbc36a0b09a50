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

#include "ui/ServingClock.h"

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
  void timersWaitUntilTheHandlerHasReturned();
  void aPauseInsideAPauseEndsOnTime();
  void onAnotherThreadAPauseOnlyBlocks();
};

void TestServingClock::pausesLastTheirTime() {
  ui::ServingClock clock;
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
  ui::ServingClock clock;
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
  ui::ServingClock clock;
  CountingWidget widget;
  widget.resize(50, 50);
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget));
  const int before = widget.paints;
  widget.update();
  clock.Pause(100);
  QVERIFY(widget.paints > before);
}

// A timer that falls due during the pause (the poll, the display refresh) waits for the message
// loop; a timer left alone: no busy wait.
void TestServingClock::timersWaitUntilTheHandlerHasReturned() {
  ui::ServingClock clock;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();
  clock.Pause(100);
  QCOMPARE(ticks, 0);
  QTRY_VERIFY_WITH_TIMEOUT(ticks > 0, 5000);
}

void TestServingClock::aPauseInsideAPauseEndsOnTime() {
  ui::ServingClock clock;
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
  ui::ServingClock clock;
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
#include "tst_serving_clock.moc"
