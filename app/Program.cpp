#include "app/Program.h"

#include "app/StopSignals.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "journal/DataFolder.h"

namespace zornik::app {

Program::Program(FramePort& port, ui::Dialogs& dialogs, Clock& clock,
                 const ReceiverFactory& makeReceiver, std::filesystem::path configPath,
                 std::optional<std::filesystem::path> journalFolder,
                 ui::AlertOptions alertOptions) {
  core_ = std::make_unique<app::WatchCore>(port, clock, makeReceiver, std::move(journalFolder));
  app::WatchCore& core = *core_;
  form1_ = std::make_unique<ui::TForm1>(ui::TForm1::Parts{core.Flags(), core.Device(), dialogs});
  core.Attach({form1_->Timer1Control(), form1_->ProgressBar1Control(), form1_->TreeView1Control(),
               form1_->HandOff(), dialogs});
  form1_->Start(core.Engine());
  settingsFile_ = std::make_unique<PortSettingsFile>(
      PortSettingsParts{core.Settings(), port, core.Flags(), dialogs, std::move(configPath)});
  form3_ = std::make_unique<ui::TForm3>(ui::TForm3::Parts{*settingsFile_, dialogs});
  QObject::connect(form1_.get(), &ui::TForm1::SettingsRequested, form3_.get(),
                   &ui::TForm3::ShowWindow);

  // The window's own timers drain the news: no timer of the core's own wakes an idle monitor.
  QObject::connect(form1_->Timer1, &QTimer::timeout, &core, &app::WatchCore::Tick);
  QObject::connect(form1_->Timer2, &QTimer::timeout, &core, &app::WatchCore::Tick);
  QObject::connect(form1_.get(), &ui::TForm1::Closed, &core, &app::WatchCore::Stop);
  // One status line for both folders: one that takes records again does not hide what the other
  // still says.
  QObject::connect(&core, &app::WatchCore::JournalProblemChanged, form1_.get(),
                   [this] { ShowProblems(); });
  QObject::connect(&core, &app::WatchCore::HistoryProblemChanged, form1_.get(),
                   [this] { ShowProblems(); });
  QObject::connect(&core, &app::WatchCore::Notice, form1_.get(), &ui::TForm1::ShowJournalNotice);
  if (core.DataFolder()) {
    // zornik.ini holds the network's sections too: not unknown to the alerts, kept by their save.
    networkPath_ = core.AlertSettingsPath();
    core.SetAlertSettingsSource(networkPath_, WindowAlertFileOptions());
  }
  servers_ = std::make_unique<NetworkServers>(core);
  core.SetShutdownGate([this](std::function<void()> go) {
    if (servers_) {
      servers_->BeforeShutdown(std::move(go));
    } else {
      go();
    }
  });
  QObject::connect(servers_.get(), &NetworkServers::ProblemChanged, form1_.get(),
                   [this](const QString& problem) {
                     if (!problem.isEmpty()) {
                       form1_->ShowJournalNotice(problem);
                     }
                     if (networkWindow_) {
                       networkWindow_->ShowStatus(problem);
                     }
                   });
  if (core.DataFolder()) {
    const std::filesystem::path folder = *core.DataFolder();
    QObject::connect(form1_.get(), &ui::TForm1::JournalRequested, &core, [this, folder] {
      if (!journalWindow_) {
        journalWindow_ = std::make_unique<ui::JournalWindow>(folder);
        ui::JournalWindow* window = journalWindow_.get();
        QObject::connect(core_.get(), &app::WatchCore::Recorded, window, &ui::JournalWindow::Add);
        QObject::connect(core_.get(), &app::WatchCore::JournalProblemChanged, window,
                         &ui::JournalWindow::ShowProblem);
        // The journal window goes with the main window.
        QObject::connect(form1_.get(), &ui::TForm1::Closed, window, &QWidget::close);
      }
      journalWindow_->ShowProblem(core_->JournalProblem());
      journalWindow_->ShowWindow();
    });
    QObject::connect(form1_.get(), &ui::TForm1::HistoryRequested, &core, [this, folder] {
      if (!historyWindow_) {
        historyWindow_ = std::make_unique<ui::HistoryWindow>(folder);
        historyWindow_->SetProgramDevice([this] { return ui::ChosenDevice(core_->Engine()); });
        historyWindow_->SetDeviceNames([this](const HistoryDevice& device) {
          if (device.Port != core_->Settings().PortIndex + 1) {
            return QString();
          }
          for (const UnitName& unit : core_->WatchedUnits()) {
            if (unit.Address == device.Address) {
              return QString::fromStdString(unit.Name);
            }
          }
          return QString();
        });
        // The history window goes with the main window.
        QObject::connect(form1_.get(), &ui::TForm1::Closed, historyWindow_.get(), &QWidget::close);
      }
      historyWindow_->ShowWindow();
    });
  }
  core.Start();
  core.ResumeAtStart();
  QObject::connect(form1_.get(), &ui::TForm1::OverviewRequested, form1_.get(),
                   [this] { ShowOverview(); });
  alerts_ = std::make_unique<ui::AlertKeeper>(core, *form1_, alertOptions);
  if (core.DataFolder()) {
    QObject::connect(form1_.get(), &ui::TForm1::AlertsRequested, alerts_.get(), [this] {
      if (!alertsWindow_) {
        alertsWindow_ = std::make_unique<ui::AlertsWindow>(*alerts_);
        QObject::connect(form1_.get(), &ui::TForm1::Closed, alertsWindow_.get(), &QWidget::close);
      }
      alertsWindow_->ShowWindow();
    });
    QObject::connect(form1_.get(), &ui::TForm1::NetworkRequested, servers_.get(),
                     [this] { ShowNetwork(); });
    ApplyNetwork(LoadNetworkSettings(networkPath_));
  }
  // The end of a session may come without the window closed: on Windows Qt emits aboutToQuit from
  // WM_ENDSESSION, and the process is ended as soon as that returns. The close path runs there,
  // before the signal returns, unless it has run already.
  QObject::connect(form1_.get(), &ui::TForm1::Closed, form1_.get(), [this] { closed_ = true; });
  QObject::connect(
      QCoreApplication::instance(), &QCoreApplication::aboutToQuit, form1_.get(),
      [this] {
        if (!closed_) {
          form1_->close();
        }
      },
      Qt::DirectConnection);
}

Program::~Program() {
  networkWindow_.reset();
  servers_.reset();
  overview_.reset();
  alertsWindow_.reset();
  alerts_.reset();
  // The engine and the receiver (its thread stopped) go before the window whose controls they use.
  core_->Detach();
}

void Program::ApplyNetwork(const NetworkSettings& settings) {
  network_ = settings;
  ServiceSettings served;
  served.Nut = settings.Nut;
  served.Metrics = settings.Metrics;
  servers_->Apply(served);
}

void Program::ShowNetwork() {
  if (!networkWindow_) {
    networkWindow_ = std::make_unique<ui::NetworkWindow>();
    networkWindow_->Saver = [this](const NutSettings& nut, const ServerSettings& metrics,
                                   QString& error) {
      NetworkSettings next;
      next.Nut = nut;
      next.Metrics = metrics;
      ApplyNetwork(next);
      return SaveNetworkSettings(networkPath_, nut, metrics, error);
    };
    QObject::connect(form1_.get(), &ui::TForm1::Closed, networkWindow_.get(), &QWidget::close);
  }
  networkWindow_->Show(network_.Nut, network_.Metrics);
  const QString file = QDir::toNativeSeparators(networkPath_);
  networkWindow_->ShowProblem(
      !network_.Refused.isEmpty()
          ? QString::fromUtf8("Файл %1 %2; взяты значения по умолчанию").arg(file, network_.Refused)
      : !network_.Problems.isEmpty()
          ? QString::fromUtf8("В файле %1 не прочитано: %2; взяты значения по умолчанию")
                .arg(file, network_.Problems.join(QStringLiteral("; ")))
          : QString());
  networkWindow_->ShowStatus(servers_->Problem());
  networkWindow_->show();
  networkWindow_->raise();
  networkWindow_->activateWindow();
}

void Program::ShowOverview() {
  if (!overview_) {
    overview_ = std::make_unique<ui::OverviewWindow>();
    ui::OverviewWindow* window = overview_.get();
    overviewTimer_ = new QTimer(window);
    overviewTimer_->setInterval(kPollPeriodMs);
    QObject::connect(overviewTimer_, &QTimer::timeout, window, [this] {
      if (overview_->isVisible()) {
        RefreshOverview();
      } else {
        overviewTimer_->stop();  // nothing drawn for a hidden window
      }
    });
    QObject::connect(window, &ui::OverviewWindow::UnitChosen, form1_.get(),
                     [this](std::uint8_t address) {
                       const std::string text = std::to_string(unsigned{address});
                       core_->Engine().TreeView1Click(&text);
                     });
    QObject::connect(window, &ui::OverviewWindow::WatchChanged, form1_.get(),
                     [this](const std::vector<std::uint8_t>& addresses) { Watch(addresses); });
    QObject::connect(window, &ui::OverviewWindow::NameChanged, form1_.get(),
                     [this](std::uint8_t address, const QString& name) {
                       std::vector<UnitName> units = core_->WatchedUnits();
                       for (UnitName& unit : units) {
                         if (unit.Address == address) {
                           unit.Name = CleanUnitName(name.toStdString());
                         }
                       }
                       core_->SetWatchedUnits(units);
                     });
    QObject::connect(window, &ui::OverviewWindow::ResumeChanged, form1_.get(),
                     [this](bool on) { core_->SetResumesWatch(on); });
    QObject::connect(form1_.get(), &ui::TForm1::Closed, window, &QWidget::close);
  }
  overview_->SetResume(core_->ResumesWatch());
  RefreshOverview();
  overview_->show();
  overview_->raise();
  overview_->activateWindow();
  overviewTimer_->start();
}

void Program::Watch(const std::vector<std::uint8_t>& addresses) {
  const std::vector<UnitName> before = core_->WatchedUnits();
  std::vector<UnitName> units;
  for (const std::uint8_t address : addresses) {
    UnitName unit{address, {}};
    for (const UnitName& old : before) {
      if (old.Address == address) {
        unit.Name = old.Name;
      }
    }
    units.push_back(unit);
  }
  core_->SetWatchedUnits(units);
  RefreshOverview();
}

void Program::RefreshOverview() {
  const MonitorEngine& engine = core_->Engine();
  const std::uint8_t chosen = engine.Polling() ? engine.SlaveAddress() : 0;
  const std::int64_t now = SystemJournalClock::SteadyNow();
  std::vector<ui::OverviewRow> rows;
  for (const UnitView& view : core_->UnitViews()) {
    ui::OverviewRow row;
    row.Address = view.Address;
    row.Name = QString::fromStdString(view.Name);
    row.Chosen = view.Address == chosen;
    if (row.Chosen) {
      // The chosen unit as the poll sees it.
      row.State = core_->Rules().State();
      if (core_->Link().Up() || core_->Link().Link() == LinkWatch::State::kLost) {
        row.Readings = core_->Device().Copy();
        row.AgeMs = now - core_->Link().LastAnswerMs();
      }
    } else {
      row.State = view.State;
      row.Readings = view.Readings;
      if (view.LastAnswerMs) {
        row.AgeMs = now - *view.LastAnswerMs;
      }
    }
    rows.push_back(row);
  }
  overview_->SetRows(rows);
  overview_->SetFound(core_->Flags().Scan.Listed());
}

void Program::ShowProblems() {
  const QString& journal = core_->JournalProblem();
  form1_->ShowJournalProblem(journal.isEmpty() ? core_->HistoryProblem() : journal);
}

namespace {

// DIR of "--data DIR" or "--data=DIR" among `arguments` (the first is the program), as it was
// given; nothing without the option. `Text` is std::string (bytes) or std::u16string (UTF-16).
template <typename Text>
std::optional<Text> DataOptionOf(const std::vector<Text>& arguments) {
  using Char = typename Text::value_type;
  const Text option = {Char('-'), Char('-'), Char('d'), Char('a'), Char('t'), Char('a')};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const Text& argument = arguments[i];
    Text dir;
    if (argument == option) {
      dir = i + 1 < arguments.size() ? arguments[i + 1] : Text();
    } else if (argument.size() > option.size() && argument.starts_with(option) &&
               argument[option.size()] == Char('=')) {
      dir = argument.substr(option.size() + 1);
    } else {
      continue;
    }
    if (dir.empty()) {
      throw std::invalid_argument("--data needs a folder");
    }
    return dir;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> JournalFolderOf(const QStringList& arguments) {
  std::vector<std::u16string> texts;
  texts.reserve(static_cast<std::size_t>(arguments.size()));
  for (const QString& argument : arguments) {
    texts.push_back(argument.toStdU16String());
  }
  if (const std::optional<std::u16string> dir = DataOptionOf(texts)) {
    return std::filesystem::path(*dir);
  }
  return JournalFolder();
}

#ifndef _WIN32
std::optional<std::filesystem::path> JournalFolderOf(const std::vector<std::string>& arguments) {
  const std::optional<std::string> dir = DataOptionOf(arguments);
  if (!dir) {
    return JournalFolder();
  }
  const QByteArray bytes = QByteArray::fromStdString(*dir);
  const QString name = QFile::decodeName(bytes);
  if (QFile::encodeName(name) != bytes) {
    throw std::invalid_argument("--data: the folder's name \"" + name.toStdString() +
                                "\" is not UTF-8 text (\uFFFD marks each byte that is not); the "
                                "program keeps its files only in a folder whose name is");
  }
  return std::filesystem::path(*dir);
}
#endif

int RunGuarded(ui::Dialogs& dialogs, const std::function<int()>& start) {
  std::string message;
  try {
    return start();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  // Also for a terminal or the session's log: the box waits for the operator.
  std::fprintf(stderr, "zornik: %s\n",
               message.empty() ? "an error of no known kind" : message.c_str());
  dialogs.ShowError(message);
  return 1;
}

int RunMessageLoop(QApplication& app, Program& program) {
  ui::TForm1& form1 = program.Form1();
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&form1, &ui::TForm1::Closed, &app, &QCoreApplication::quit);
  const StopSignals stopSignals(form1);
  form1.show();
  return QApplication::exec();
}

}  // namespace zornik::app
