#include "ui/alerts/Alerts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSystemTrayIcon>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "ui/Unit1.h"

namespace zornik::ui {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

QColor StateColor(TrayState state) {
  switch (state) {
    case TrayState::kGood:
      return QColor(0x2e, 0xa0, 0x3c);  // green
    case TrayState::kOnBattery:
      return QColor(0xf0, 0xa0, 0x00);  // amber
    case TrayState::kAlarm:
      return QColor(0xd8, 0x20, 0x20);  // red
    case TrayState::kNoLink:
      break;
  }
  return QColor(0x80, 0x80, 0x80);  // grey
}

QIcon StateIcon(TrayState state) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48}) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = StateColor(state);
    painter.setPen(QPen(colour.darker(160), size / 12.0));
    painter.setBrush(colour);
    const double margin = size / 10.0;
    painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    painter.end();
    icon.addPixmap(picture);
  }
  return icon;
}

AlertKeeper::AlertKeeper(AlertsAccess& alerts, QMainWindow& window, AlertOptions options,
                         QObject* parent)
    : QObject(parent), alerts_(alerts), window_(window), options_(options) {
  connect(&notices_, &DesktopNotices::Failed, this,
          [this](const QString& title, const QString& text, bool urgent) {
            ShowOtherwise(title, text, urgent);
          });
  connect(&notices_, &DesktopNotices::Cancelled, this, [this](const QString& key) {
    if (key == QString::fromLatin1(kShutdownQueue)) {
      alerts_.CancelShutdown();
    }
  });
  if (options_.Tray.value_or(QSystemTrayIcon::isSystemTrayAvailable())) {
    MakeTray();
  } else if (!options_.Tray.has_value()) {
    // A monitor started before the panel: its tray is looked for until it comes.
    trayWatch_.setInterval(5000);
    connect(&trayWatch_, &QTimer::timeout, this, [this] {
      if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayWatch_.stop();
        MakeTray();
        shownState_.reset();
        shownText_.clear();
        StateChanged();
      }
    });
    trayWatch_.start();
  }
  alerts_.SetAlertOutlet(this);  // the state shown at once
}

void AlertKeeper::MakeTray() {
  tray_ = std::make_unique<QSystemTrayIcon>();
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              ShowWindow();
            }
          });
  menu_ = std::make_unique<QMenu>();
  connect(menu_->addAction(QString::fromUtf8("Открыть окно")), &QAction::triggered, this,
          &AlertKeeper::ShowWindow);
  CancelAction = menu_->addAction(QString::fromUtf8("Отменить выключение компьютера"));
  CancelAction->setEnabled(false);
  connect(CancelAction, &QAction::triggered, this, [this] { alerts_.CancelShutdown(); });
  tray_->setContextMenu(menu_.get());
  tray_->setIcon(StateIcon(WorstState()));
  tray_->show();
}

void AlertKeeper::ShowWindow() {
  window_.showNormal();
  window_.raise();
  window_.activateWindow();
}

void AlertKeeper::ShowOtherwise(const QString& title, const QString& text, bool urgent) {
  if (tray_) {
    tray_->showMessage(title, text,
                       urgent ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 10'000);
  }
}

AlertKeeper::~AlertKeeper() {
  alerts_.SetAlertOutlet(nullptr);
}

QString AlertKeeper::StateText() const {
  const AlertRules& rules = alerts_.Rules();
  QString text = QString::fromUtf8("ЗОРНИК Monitor: ") + Q(rules.StateWords());
  if (const std::optional<EventReadings>& r = rules.Readings()) {
    text += QString::fromUtf8("\nАКБ %1 В, заряд %2 %")
                .arg(QString::number(static_cast<double>(r->BatteryV), 'f', 2),
                     QString::number(static_cast<double>(r->ChargePct), 'f', 0));
  }
  for (const UnitView& unit : alerts_.WatchedUnitStates()) {
    text += QString::fromUtf8("\n%1: %2").arg(Q(unit.Name), Q(unit.Words));
  }
  return text;
}

TrayState AlertKeeper::WorstState() const {
  const AlertRules& rules = alerts_.Rules();
  const std::vector<UnitView> units = alerts_.WatchedUnitStates();
  // With nothing chosen, the watched units alone tell the state.
  TrayState state = rules.Chosen() || units.empty() ? rules.State() : TrayState::kGood;
  for (const UnitView& unit : units) {
    state = WorseState(state, unit.State);
  }
  return state;
}

void AlertKeeper::StateChanged() {
  const AlertRules& rules = alerts_.Rules();
  const TrayState state = WorstState();
  const ShutdownView shutdown = rules.Shutdown();
  const bool countdown = shutdown.Armed || shutdown.Started;
  // Told at every reply: only what changed is set again.
  if (tray_) {
    if (shownState_ != state) {
      tray_->setIcon(StateIcon(state));
    }
    const QString text = StateText();
    if (text != shownText_) {
      shownText_ = text;
      tray_->setToolTip(text);
    }
  }
  // The title keeps its caption, so that what looks for the window by it still finds it; it says
  // the state where no tray does, and the shutdown's countdown always.
  const QString caption = QString::fromUtf8(kForm1Caption);
  const QString title = countdown || (!tray_ && state != TrayState::kGood)
                            ? caption + QString::fromUtf8(" — ") + Q(rules.StateWords())
                            : caption;
  // With a tray and no countdown the title is left as the window set it, unless it was changed.
  const bool leave = tray_ && !countdown && shownTitle_.isEmpty();
  if (!leave && title != shownTitle_) {
    shownTitle_ = title;
    window_.setWindowTitle(title);
  }
  if (CancelAction != nullptr) {
    CancelAction->setEnabled(shutdown.Armed);
  }
  // While the countdown runs, its cancel stands in the main window's menu bar too.
  if (shutdown.Armed && WindowCancelAction == nullptr) {
    WindowCancelAction =
        window_.menuBar()->addAction(QString::fromUtf8("Отменить выключение компьютера"));
    connect(WindowCancelAction, &QAction::triggered, this, [this] { alerts_.CancelShutdown(); });
  } else if (!shutdown.Armed && WindowCancelAction != nullptr) {
    window_.menuBar()->removeAction(WindowCancelAction);
    WindowCancelAction->deleteLater();
    WindowCancelAction = nullptr;
  }
  const bool changed = shownState_ != state;
  shownState_ = state;
  if (changed) {
    emit StateShown(state);
  }
}

void AlertKeeper::Notify(const Notice& notice) {
  const QString key = Q(notice.Key);
  if (notice.Close) {
    notices_.Close(key);
    return;
  }
  const QString title = Q(notice.Title);
  const QString text = Q(notice.Text);
  // The desktop's notification service where there is one; else the tray's own message.
  if (!notices_.Show(key, title, text, notice.Urgent, notice.Cancel)) {
    ShowOtherwise(title, text, notice.Urgent);
  }
  if (!tray_ && notice.Urgent) {
    QApplication::alert(&window_);
  }
  emit Noticed(title, text, notice.Cleared);
}

}  // namespace zornik::ui
