/*
 * Builds the monitor's objects one on another, joins them by Qt signals and runs the message loop
 * until the main window closes. The receiver reports to the outcomes object, which hands work to
 * the main window, while the engine drives that window's controls; with a folder given, both also
 * feed the journal and the history. Closing the main window stops the two recorders, closes the
 * side windows and ends the loop. RunGuarded turns an escaped exception into a message and exit
 * code 1.
 */
#include "ui/Program.h"

#include "ui/StopSignals.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "journal/DataFolder.h"

namespace zornik::ui {

Program::Program(FramePort& port, Dialogs& dialogs, Clock& clock,
                 const ReceiverFactory& makeReceiver, std::filesystem::path configPath,
                 std::optional<std::filesystem::path> journalFolder, AlertOptions alertOptions) {
  form1_ = std::make_unique<TForm1>(TForm1::Parts{flags_, device_, dialogs});
  outcomes_ = std::make_unique<ReceiverOutcomes>(flags_, device_, form1_->HandOff());
  receiver_ = makeReceiver(*outcomes_);
  engine_ = std::make_unique<MonitorEngine>(
      MonitorParts{flags_, device_, settings_, port, *receiver_, form1_->Timer1Control(),
                   form1_->ProgressBar1Control(), form1_->TreeView1Control(), clock, dialogs});
  // The engine is made from the window's controls and the window needs the engine, so the window
  // gets it here, in a second step.
  form1_->Start(*engine_);
  settingsFile_ = std::make_unique<PortSettingsFile>(
      PortSettingsParts{settings_, port, flags_, dialogs, std::move(configPath)});
  form3_ = std::make_unique<TForm3>(TForm3::Parts{*settingsFile_, dialogs});
  QObject::connect(form1_.get(), &TForm1::SettingsRequested, form3_.get(), &TForm3::ShowWindow);
  if (journalFolder) {
    // Reads the path before the next line moves it away; in the other order the history would get
    // a moved-from path.
    history_ = std::make_unique<HistoryKeeper>(*journalFolder);
    journal_ = std::make_unique<JournalKeeper>(std::move(*journalFolder));
    JournalKeeper* journal = journal_.get();
    observers_.Add(journal);
    observers_.Add(history_.get());
    // Set before the receiver thread can start (the first scan).
    outcomes_->SetObserver(&observers_);
    engine_->SetObserver(&observers_);
    // One status line for both folders: one that takes records again does not hide what the
    // other still says.
    const auto showProblems = [this] {
      // With journal problem A and history problem B the line shows A; once A clears to empty, B
      // appears, and with both empty the line gets an empty text.
      form1_->ShowJournalProblem(journalProblem_.isEmpty() ? historyProblem_ : journalProblem_);
    };
    // These connections precede both Start calls below, so a problem or notice raised while
    // starting already reaches the main window.
    QObject::connect(history_.get(), &HistoryKeeper::ProblemChanged, form1_.get(),
                     [this, showProblems](const QString& problem) {
                       historyProblem_ = problem;
                       showProblems();
                     });
    QObject::connect(form1_.get(), &TForm1::Closed, history_.get(), &HistoryKeeper::Stop);
    QObject::connect(history_.get(), &HistoryKeeper::Notice, form1_.get(),
                     &TForm1::ShowJournalNotice);
    QObject::connect(journal_.get(), &JournalKeeper::Notice, form1_.get(),
                     &TForm1::ShowJournalNotice);
    QObject::connect(journal, &JournalKeeper::ProblemChanged, form1_.get(),
                     [this, showProblems](const QString& problem) {
                       journalProblem_ = problem;
                       showProblems();
                     });
    QObject::connect(form1_.get(), &TForm1::Closed, journal, &JournalKeeper::Stop);
    QObject::connect(form1_.get(), &TForm1::JournalRequested, journal, [this, journal] {
      // Built on the first request and then kept, so the connections inside are made once;
      // repeated on each request, they would add a record to the window several times.
      if (!journalWindow_) {
        journalWindow_ = std::make_unique<JournalWindow>(journal->Folder());
        JournalWindow* window = journalWindow_.get();
        QObject::connect(journal, &JournalKeeper::Recorded, window, &JournalWindow::Add);
        QObject::connect(journal, &JournalKeeper::ProblemChanged, window,
                         &JournalWindow::ShowProblem);
        // The journal window goes with the main window.
        QObject::connect(form1_.get(), &TForm1::Closed, window, &QWidget::close);
      }
      // The window misses a problem announced before it was built, so each opening hands it the
      // current one.
      journalWindow_->ShowProblem(journal->Problem());
      journalWindow_->ShowWindow();
    });
    QObject::connect(form1_.get(), &TForm1::HistoryRequested, journal, [this, journal] {
      if (!historyWindow_) {
        historyWindow_ = std::make_unique<HistoryWindow>(journal->Folder());
        historyWindow_->SetProgramDevice([this] { return ChosenDevice(*engine_); });
        // The history window goes with the main window.
        QObject::connect(form1_.get(), &TForm1::Closed, historyWindow_.get(), &QWidget::close);
      }
      historyWindow_->ShowWindow();
    });
    // The window's own timers tell it the time: no timer of its own wakes an idle monitor.
    QObject::connect(form1_->Timer1, &QTimer::timeout, journal, &JournalKeeper::Tick);
    QObject::connect(form1_->Timer2, &QTimer::timeout, journal, &JournalKeeper::Tick);
    QObject::connect(form1_->Timer1, &QTimer::timeout, history_.get(), &HistoryKeeper::Tick);
    QObject::connect(form1_->Timer2, &QTimer::timeout, history_.get(), &HistoryKeeper::Tick);
    // PortIndex is read only now, after the settings window has been created above and the
    // configured port loaded.
    journal->Start(settings_.PortIndex);
    history_->Start(settings_.PortIndex);
    alerts_ = std::make_unique<AlertKeeper>(*journal, *form1_, alertOptions);
    AlertKeeper* alerts = alerts_.get();
    QObject::connect(form1_.get(), &TForm1::AlertsRequested, alerts, [this, alerts] {
      if (!alertsWindow_) {
        alertsWindow_ = std::make_unique<AlertsWindow>(*alerts);
        QObject::connect(form1_.get(), &TForm1::Closed, alertsWindow_.get(), &QWidget::close);
      }
      alertsWindow_->ShowWindow();
    });
  }
  // The end of a session may come without the window closed: on Windows Qt emits aboutToQuit from
  // WM_ENDSESSION, and the process is ended as soon as that returns. The close path runs there,
  // before the signal returns, unless it has run already.
  QObject::connect(form1_.get(), &TForm1::Closed, form1_.get(), [this] { closed_ = true; });
  QObject::connect(
      QCoreApplication::instance(), &QCoreApplication::aboutToQuit, form1_.get(),
      [this] {
        // After an ordinary close, quitting the loop emits aboutToQuit too; closed_ is true by
        // then, so the close path does not run twice.
        if (!closed_) {
          form1_->close();
        }
      },
      Qt::DirectConnection);
}

Program::~Program() = default;

namespace {

// DIR of "--data DIR" or "--data=DIR" among `arguments` (the first is the program), as it was
// given; nothing without the option. `Text` is std::string (bytes) or std::u16string (UTF-16).
template <typename Text>
std::optional<Text> DataOptionOf(const std::vector<Text>& arguments) {
  using Char = typename Text::value_type;
  // Spelled out by character because Text may hold char or char16_t, and one plain string literal
  // would fit only one of them.
  const Text option = {Char('-'), Char('-'), Char('d'), Char('a'), Char('t'), Char('a')};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const Text& argument = arguments[i];
    Text dir;
    if (argument == option) {
      dir = i + 1 < arguments.size() ? arguments[i + 1] : Text();
    } else if (argument.size() > option.size() && argument.starts_with(option) &&
               argument[option.size()] == Char('=')) {
      // For "--data=logs" the option has 6 characters, so the text from index 7 is "logs";
      // "--database" has 'b' at index 6 and is passed over.
      dir = argument.substr(option.size() + 1);
    } else {
      continue;
    }
    // Returning nothing here would make the callers fall back to the default folder, so an empty
    // name is an error instead.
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
  // Valid UTF-8 survives the round trip; a stray byte 0xFF becomes U+FFFD, which encodes as the
  // three bytes EF BF BD, so the comparison fails.
  if (QFile::encodeName(name) != bytes) {
    throw std::invalid_argument("--data: the folder's name \"" + name.toStdString() +
                                "\" is not UTF-8 text (\uFFFD marks each byte that is not); the "
                                "program keeps its files only in a folder whose name is");
  }
  return std::filesystem::path(*dir);
}
#endif

int RunGuarded(Dialogs& dialogs, const std::function<int()>& start) {
  std::string message;
  try {
    return start();
  } catch (const std::exception& e) {
    // Copied because the exception, and the text what() points to, may be gone after the handler.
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
  TForm1& form1 = program.Form1();
  // Leaves ending the loop to the main window's Closed signal, connected next, instead of Qt's own
  // count of open windows.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&form1, &TForm1::Closed, &app, &QCoreApplication::quit);
  // Must live until exec returns, since its destructor gives the signals their default actions
  // back.
  const StopSignals stopSignals(form1);
  form1.show();
  return QApplication::exec();
}

}  // namespace zornik::ui
