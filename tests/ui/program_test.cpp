// The program as a whole: the start order, the exit code when the start fails, and the real
// `zornik` binary started against the simulator and stopped again.
#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Program.h"
#include "journal/DataFolder.h"
#include "journal/EventJournal.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimHarness.h"
#include "tests/ui/LookTestMain.h"
#include "tests/ui/UiFakes.h"

namespace zornik::test {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Message boxes that also note which windows were on the screen when a message came.
class WatchingDialogs : public RecordingDialogs {
 public:
  void ShowMessage(const std::string& text) override {
    RecordingDialogs::ShowMessage(text);
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->objectName().startsWith(QStringLiteral("Form"))) {
        windows << window->objectName() +
                       (window->isVisible() ? QStringLiteral(" shown") : QStringLiteral(" hidden"));
      }
    }
    windows.sort();
  }
  QStringList windows;
};

// A field of /proc/<pid>/status ("VmHWM", "SigCgt"), empty when absent.
std::string StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      const auto start = line.find_first_not_of(" \t", name.size() + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return {};
}

class TestProgram : public QObject {
  Q_OBJECT

 private slots:
  void startOrderMessageBeforeTheMainWindowShows();
  void startFailureEndsWithAnErrorBoxAndNonZeroCode();
  void blankSettingsSaveTheValuesInUseForTheNextStart();
  void realProgramStartsAndStopsCleanly();
  void helpNeedsNoScreen();
  void journalStartAndStopWithTheProgram();
  void journalFolderSaidOnceInTheStatusLine();
  void journalFolderFromTheArguments();
  void journalStopsWhenTheApplicationQuits();
  void realProgramStopsOnHangUp();
  void realProgramRefusesADataFolderQtCannotName();
};

// The events of a folder, oldest first.
QStringList Events(const fs::path& folder) {
  QStringList events;
  const JournalRead read = ReadNewest(folder, 1000);
  for (auto it = read.Records.rbegin(); it != read.Records.rend(); ++it) {
    events << QString::fromStdString(it->Event);
  }
  return events;
}

// START when the program is made (its port from config.ini), STOP when the main window closes;
// a program that was not stopped leaves UNCLEAN_STOP to the next start.
void TestProgram::journalStartAndStopWithTheProgram() {
  QTemporaryDir work;
  const fs::path dir = work.path().toStdString();
  std::ofstream(dir / kConfigFileName, std::ios::binary) << "4\r\n1\r\n";
  const fs::path folder = dir / "data" / "zornik";
  const auto noReceiver = [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); };
  RecordingDialogs dialogs;
  Log log;
  FakePort port(log);
  Log pauses;
  FakeClock clock(pauses);
  {
    app::Program program(port, dialogs, clock, noReceiver, dir / kConfigFileName, folder);
    QVERIFY(program.Core().DataFolder().has_value());
    QCOMPARE(Events(folder), QStringList{"START"});
    QCOMPARE(LastRecordOfPort(folder, "COM5")->Event, std::string("START"));
    program.Form1().show();
    program.Form1().close();
    QCOMPARE(Events(folder), (QStringList{"START", "STOP"}));
    QVERIFY(program.Form1().findChild<QStatusBar*>() == nullptr);  // the window as it was
  }
  { app::Program killed(port, dialogs, clock, noReceiver, dir / kConfigFileName, folder); }
  app::Program next(port, dialogs, clock, noReceiver, dir / kConfigFileName, folder);
  QCOMPARE(Events(folder), (QStringList{"START", "STOP", "START", "UNCLEAN_STOP", "START"}));
  app::Program none(port, dialogs, clock, noReceiver, dir / kConfigFileName);
  QVERIFY(!none.Core().DataFolder().has_value());
}

// A file in the folder's place: the main window's status line says so, once, and the program
// goes on; the journal window's text is the same.
void TestProgram::journalFolderSaidOnceInTheStatusLine() {
  QTemporaryDir work;
  const fs::path dir = work.path().toStdString();
  std::ofstream(dir / "zornik", std::ios::binary) << "a file";
  const auto noReceiver = [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); };
  RecordingDialogs dialogs;
  Log log;
  FakePort port(log);
  Log pauses;
  FakeClock clock(pauses);
  app::Program program(port, dialogs, clock, noReceiver, dir / kConfigFileName, dir / "zornik");
  int said = 0;
  QObject::connect(&program.Core(), &app::WatchCore::JournalProblemChanged,
                   [&said](const QString&) { ++said; });
  program.Form1().show();
  auto* bar = program.Form1().findChild<QStatusBar*>();
  QVERIFY(bar != nullptr);
  QVERIFY(bar->isVisible());
  QVERIFY(bar->currentMessage().startsWith(QString::fromUtf8("Журнал событий не записывается")));
  QCOMPARE(bar->currentMessage(), program.Core().JournalProblem());
  QTest::mouseClick(program.Form1().Button1, Qt::LeftButton);  // a scan: records, still failing
  QCOMPARE(said, 0);
  QCOMPARE(dialogs.messages.size(), size_t{1});  // only config.ini's, no box for the journal
  program.Form1().N4->trigger();                 // the journal window says it too
  ui::JournalWindow* window = program.JournalView();
  QVERIFY(window != nullptr);
  QVERIFY(window->ProblemLabel->isVisible());
  QCOMPARE(window->ProblemLabel->text(), program.Core().JournalProblem());
}

void TestProgram::journalFolderFromTheArguments() {
  struct Case {
    std::vector<std::string> arguments;
    const char* folder;  // nullptr: the user's data folder; "!": refused
  };
  const Case cases[] = {
      {{"zornik"}, nullptr},
      {{"zornik", "--data", "/srv/ups"}, "/srv/ups"},
      {{"zornik", "--data=/srv/ups 2"}, "/srv/ups 2"},
      {{"zornik", "--data"}, "!"},
      {{"zornik", "--data="}, "!"},
      {{"zornik", "--data", ""}, "!"},
      {{"zornik", "--data", "/srv/\xd0\xb8"}, "/srv/\xd0\xb8"},  // "/srv/и"
      {{"zornik", "--data=/srv/\xd0\xb8"}, "/srv/\xd0\xb8"},
      {{"zornik", "--data", "/srv/\xd0\xb8\xff"}, "!"},  // not UTF-8: Qt would name another folder
      {{"zornik", "--data=/srv/\xff"}, "!"},
  };
  for (const Case& c : cases) {
    QStringList texts;
    bool utf8 = true;
    for (const std::string& argument : c.arguments) {
      texts << QString::fromStdString(argument);
      utf8 = utf8 && texts.back().toStdString() == argument;
    }
    if (c.folder != nullptr && std::string(c.folder) == "!") {
      QVERIFY_THROWS_EXCEPTION(std::invalid_argument, app::JournalFolderOf(c.arguments));
      if (utf8) {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, app::JournalFolderOf(texts));
      }
      continue;
    }
    const std::optional<fs::path> folder =
        c.folder == nullptr ? JournalFolder() : std::optional<fs::path>(c.folder);
    QCOMPARE(app::JournalFolderOf(c.arguments), folder);  // the bytes as main() got them
    if (utf8) {  // as Qt decodes them: only where the bytes are text
      QCOMPARE(app::JournalFolderOf(texts), folder);
    }
  }
}

// The end of the session (on Windows Qt emits aboutToQuit from WM_ENDSESSION, and the process is
// ended right after) runs the main window's close path at once when it has not run yet: STOP
// written, the port closed; once, however often the application says it quits, and not again
// after the window has closed.
void TestProgram::journalStopsWhenTheApplicationQuits() {
  QTemporaryDir work;
  const fs::path dir = work.path().toStdString();
  std::ofstream(dir / kConfigFileName, std::ios::binary) << "4\r\n1\r\n";
  const auto quitting = [] {
    return QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                     Qt::DirectConnection);
  };
  enum class Window { kShown, kClosed, kNeverShown };
  for (const Window window : {Window::kShown, Window::kClosed, Window::kNeverShown}) {
    const fs::path folder = dir / std::to_string(static_cast<int>(window));
    ProgramRig rig(dir / kConfigFileName, folder);
    app::Program& program = rig.program;
    Log& log = rig.log;
    int closed = 0;
    QObject::connect(&program.Form1(), &ui::TForm1::Closed, [&closed] { ++closed; });
    if (window != Window::kNeverShown) {
      program.Form1().show();
    }
    log.clear();
    if (window == Window::kClosed) {
      program.Form1().close();
    }
    QVERIFY(quitting());
    QCOMPARE(Events(folder), (QStringList{"START", "STOP"}));  // before the signal returned
    QVERIFY(quitting());
    QCOMPARE(Events(folder), (QStringList{"START", "STOP"}));
    QCOMPARE(closed, 1);
    QCOMPARE(std::count(log.begin(), log.end(), "close"), 1);
    QVERIFY(!program.Form1().isVisible());
  }
}

// The `zornik` binary in `dir` with `arguments` after its name: config.ini there names COM1 (opened
// only by a scan, so no device is needed) and the user's folders are under `dir`. Once the program
// has taken over its stop signals (window shown, message loop running), `signal` is sent; its exit
// status, nothing when it was not ready or did not end.
std::optional<int> StatusAfter(int signal, const fs::path& dir,
                               std::vector<std::string> arguments) {
  std::ofstream(dir / kConfigFileName, std::ios::binary) << "0\r\n1\r\n";
  const std::string home = (dir / "home").string();
  arguments.insert(arguments.begin(), ZORNIK_PROGRAM);
  ChildProcess child(arguments,
                     Environment({"XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home,
                                  "QT_QPA_PLATFORM=offscreen"}),
                     OutputTo((dir / "output.txt").string(), dir.string()));
  // SIGTERM is the last signal the program takes over.
  constexpr unsigned long kSigTermBit = 1UL << (SIGTERM - 1);
  if (!QTest::qWaitFor(
          [&child] {
            return (std::stoul("0" + StatusField(child.pid(), "SigCgt"), nullptr, 16) &
                    kSigTermBit) != 0;
          },
          20000) ||
      ::kill(child.pid(), signal) != 0) {
    return std::nullopt;
  }
  return child.Wait(std::chrono::milliseconds(10000));
}

// A terminal closed or a session ended (SIGHUP) ends the program normally, as SIGTERM does.
void TestProgram::realProgramStopsOnHangUp() {
  QTemporaryDir work;
  const fs::path dir = work.path().toStdString();
  const std::optional<int> status = StatusAfter(SIGHUP, dir, {"--data", (dir / "data").string()});
  QVERIFY2(status.has_value(), "not ready, or still running");
  QCOMPARE(*status, 0);
  QCOMPARE(Events(dir / "data"), (QStringList{"START", "STOP"}));
}

// A folder's name is bytes, but Qt names the program's files in UTF-8: "--data" with a folder
// whose name is not UTF-8 is refused at the start (said in the error box, and on the standard
// error output first), rather than the files going to a folder whose name has U+FFFD in its place.
void TestProgram::realProgramRefusesADataFolderQtCannotName() {
  QTemporaryDir work;
  const fs::path dir = work.path().toStdString();
  std::ofstream(dir / kConfigFileName, std::ios::binary) << "0\r\n1\r\n";
  const std::string home = (dir / "home").string();
  const fs::path output = dir / "output.txt";
  ChildProcess child({ZORNIK_PROGRAM, "--data", (dir / "data\xff").string()},
                     Environment({"XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home,
                                  "QT_QPA_PLATFORM=offscreen"}),
                     OutputTo(output.string(), dir.string()));
  const auto said = [&output] {
    std::ifstream in(output);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return text.find("zornik: --data: the folder's name \"" +
                     (output.parent_path() / "data\xef\xbf\xbd").string() + "\" is not UTF-8") !=
           std::string::npos;
  };
  QVERIFY2(QTest::qWaitFor(said, 20000), "no refusal said");  // the box waits meanwhile
  QVERIFY(!fs::exists(dir / "data\xff"));
  QVERIFY(!fs::exists(dir / "data\xef\xbf\xbd"));
  QVERIFY(!fs::exists(fs::path(home) / "zornik"));
}

// Without "config.ini": the main window already exists (hidden) when the settings window's
// message comes, before the main window is shown.
void TestProgram::startOrderMessageBeforeTheMainWindowShows() {
  QTemporaryDir work;
  WatchingDialogs dialogs;
  Log log;
  FakePort port(log);
  Log pauses;
  FakeClock clock(pauses);
  app::Program program(
      port, dialogs, clock, [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); },
      fs::path(work.path().toStdString()) / kConfigFileName);
  QCOMPARE(dialogs.messages, std::vector<std::string>{kMessageConfigAccess});
  QCOMPARE(dialogs.windows, (QStringList{"Form1 hidden", "Form3 hidden"}));
  QVERIFY(!program.Form3().isVisible());
  QCOMPARE(program.Settings().PortIndex, 0);
  QCOMPARE(program.Settings().BaudIndex, 0);
  QCOMPARE(program.Device().Copy().CapacityAh, 4);  // FormCreate ran
  QVERIFY(program.Form1().Timer2->isActive());
}

// "Сохранить" with both boxes blank writes the port and baud rate the program is using, and the
// next start opens that port when the scan button is pressed. A file that an older save left
// holding -1 is still read as it is (a blank box, -1 in use), and a blank save mends it.
void TestProgram::blankSettingsSaveTheValuesInUseForTheNextStart() {
  struct Case {
    const char* name;
    const char* fileAtStart;  // nullptr: no config.ini
    int portInUse;
    int baudInUse;
    const char* saved;
    const char* nextOpen;
  };
  const Case cases[] = {
      {"no config.ini: COM1 at 4800 baud", nullptr, 0, 0, "0\r\n0\r\n", "open 0 0"},
      {"COM5 at 14400 baud, boxes cleared", "4\r\n2\r\n", 4, 2, "4\r\n2\r\n", "open 4 2"},
      {"-1 from an older save", "-1\r\n-1\r\n", -1, -1, "0\r\n0\r\n", "open 0 0"},
  };
  for (const Case& c : cases) {
    QTemporaryDir work;
    const fs::path config = fs::path(work.path().toStdString()) / kConfigFileName;
    if (c.fileAtStart != nullptr) {
      std::ofstream(config, std::ios::binary) << c.fileAtStart;
    }
    const auto noReceiver = [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); };
    Log pauses;
    FakeClock clock(pauses);
    {
      RecordingDialogs dialogs;
      Log log;
      FakePort port(log);
      app::Program program(port, dialogs, clock, noReceiver, config);
      QCOMPARE(dialogs.messages.size(), size_t{c.fileAtStart == nullptr ? 1U : 0U});
      QCOMPARE(program.Settings().PortIndex, c.portInUse);
      QCOMPARE(program.Settings().BaudIndex, c.baudInUse);
      ui::TForm3& form3 = program.Form3();
      program.Form1().N2->trigger();  // "Настройки..."
      QVERIFY(QTest::qWaitForWindowExposed(&form3));
      for (QComboBox* box : {form3.ComboBox1, form3.ComboBox2}) {
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(ui::TForm3::SelectedIndex(*box), -1);
      }
      QTest::mouseClick(form3.Button1, Qt::LeftButton);  // "Сохранить"
      QVERIFY2(!form3.isVisible(), c.name);
      std::ifstream in(config, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      QVERIFY2(text == c.saved, c.name);
    }
    // The next start: no message, and the scan opens the saved port at the saved rate.
    RecordingDialogs dialogs;
    Log log;
    FakePort port(log);
    app::Program program(port, dialogs, clock, noReceiver, config);
    QVERIFY2(dialogs.messages.empty(), c.name);
    QTest::mouseClick(program.Form1().Button1, Qt::LeftButton);  // "Обновить список"
    QVERIFY2(!log.empty() && log.front() == c.nextOpen, c.name);
    QCOMPARE(port.frames.size(), size_t{247});
  }
}

void TestProgram::startFailureEndsWithAnErrorBoxAndNonZeroCode() {
  struct Case {
    const char* name;
    std::function<int()> start;
    int code;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"a normal run", [] { return 0; }, 0, {}},
      {"an error with a message",
       []() -> int { throw std::runtime_error("no room"); },
       1,
       {"no room"}},
      {"an error of no known kind", []() -> int { throw 42; }, 1, {""}},
  };
  for (const Case& c : cases) {
    RecordingDialogs dialogs;
    QCOMPARE(app::RunGuarded(dialogs, c.start), c.code);
    QCOMPARE(dialogs.errors, c.errors);
  }
}

// The `zornik` binary in a private working directory whose config.ini names COM1 at 9600 baud,
// COM1 being the simulator: it starts, shows its window and runs until SIGTERM closes the window
// (receiver stopped, port closed), then ends with exit code 0 and leaves no process behind.
void TestProgram::realProgramStartsAndStopsCleanly() {
  QTemporaryDir home;
  QTemporaryDir work;
  const std::string xdg = home.path().toStdString();
  const fs::path trace = fs::path(work.path().toStdString()) / "trace.txt";
  SimHarness sim({"--link", "COM1", "--trace-file", trace.string()}, {{"XDG_CONFIG_HOME", xdg}});
  QVERIFY(!sim.Path().empty());
  std::ofstream(fs::path(work.path().toStdString()) / kConfigFileName, std::ios::binary)
      << "0\r\n1\r\n";

  const std::string workDir = work.path().toStdString();
  const auto started = SteadyClock::now();
  ChildProcess child(
      {ZORNIK_PROGRAM},
      Environment({"XDG_CONFIG_HOME=" + xdg, "XDG_DATA_HOME=" + xdg, "QT_QPA_PLATFORM=offscreen"}),
      OutputTo(workDir + "/output.txt", workDir));
  const pid_t pid = child.pid();

  // The program takes over SIGTERM just before it shows its window and runs its message loop.
  constexpr unsigned long kSigTermBit = 1UL << (SIGTERM - 1);
  QTRY_VERIFY_WITH_TIMEOUT(
      (std::stoul("0" + StatusField(pid, "SigCgt"), nullptr, 16) & kSigTermBit) != 0, 20000);
  const auto ready =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
  qInfo("zornik ready (window shown, loop running) after %lld ms; VmHWM %s",
        static_cast<long long>(ready.count()), StatusField(pid, "VmHWM").c_str());

  QCOMPARE(::kill(pid, SIGTERM), 0);
  const std::optional<int> status = child.Wait(std::chrono::milliseconds(10000));
  QVERIFY2(status.has_value(), "still running");
  QVERIFY2(*status < 128, "ended by a signal");
  QCOMPARE(*status, 0);
  QVERIFY(!fs::exists("/proc/" + std::to_string(pid)));
  QCOMPARE(sim.Stop(SIGTERM), 0);
  // The journal in $XDG_DATA_HOME/zornik: SIGTERM is a normal end.
  QCOMPARE(Events(fs::path(xdg) / "zornik"), (QStringList{"START", "STOP"}));
}

// `zornik --help` answers before any window system is touched: without a screen (the manual page
// is made so at build time) it prints the usage and ends with 0.
void TestProgram::helpNeedsNoScreen() {
  QTemporaryDir work;
  const std::string output = work.path().toStdString() + "/help.txt";
  ChildProcess child({ZORNIK_PROGRAM, "--help"},
                     Environment({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}),
                     OutputTo(output));
  const std::optional<int> status = child.Wait(std::chrono::milliseconds(10000));
  QVERIFY2(status.has_value(), "still running");
  std::ifstream in(output);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  QCOMPARE(*status, 0);
  QVERIFY2(text.rfind("Usage: zornik ", 0) == 0, text.c_str());
  QVERIFY2(text.find("\n  config.ini\n") != std::string::npos, text.c_str());
}

}  // namespace zornik::test

ZORNIK_LOOK_TEST_MAIN(zornik::test::TestProgram)

#include "program_test.moc"
