// The alerts in the program: zornik.ini read and written (an unreadable value falls back to its
// default and is said once), the state in the title without a tray and in the tray's icon and
// tooltip with one, the notices, and the user's command as a real process: its arguments and
// environment, a hanging one stopped at the limit while the window keeps answering, a missing
// program journaled; the window "Оповещения..." from the menu.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <filesystem>
#include <string>

#include "app/AlertSettingsFile.h"
#include "app/Program.h"
#include "journal/EventJournal.h"
#include "tests/ui/UiFakes.h"
#include "ui/Unit1.h"
#include "ui/alerts/Alerts.h"
#include "ui/alerts/AlertsWindow.h"

namespace fs = std::filesystem;

namespace zornik::test {
namespace {

// The news a step names, as the device gives it: a register reply with these status bits for the
// lamps' events, a status reply for the load's, the link watch's turns, the choice of COM3,
// address 7; stamped now on the steady clock and at a fixed UTC moment.
News NewsOf(const std::string& name, std::uint8_t bits) {
  News n;
  if (name == "DEVICE_CHOSEN") {
    n = News::Chosen(7, 2, 9600);
  } else if (name == "OTHER_CHOSEN") {
    n = News::Chosen(8, 2, 9600);
  } else if (name == "LOAD_DISCONNECTED" || name == "LOAD_CONNECTED") {
    n = News::Status(name == "LOAD_CONNECTED" ? 0x01 : 0x00);
  } else if (name == "LINK_LOST" || name == "LINK_BACK") {
    n = News::Of(name == "LINK_LOST" ? NewsKind::kLinkLost : NewsKind::kLinkBack);
  } else {
    DeviceState s;
    s.BatteryVoltage = 24.75F;
    s.SupplyVoltage = 230.5F;
    s.ChargePercent = 87.0F;
    s.Temperature = 23.5F;
    s.StatusBits = bits;
    n = News::Registers(s);
  }
  n.SteadyMs = app::SystemJournalClock::SteadyNow();
  n.UtcMs = 1'781'624'911'123;
  n.Port = 2;
  n.Address = name == "OTHER_CHOSEN" ? 8 : 7;
  return n;
}

void WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);  // whatever the umask
}

// An executable script at `path` that does nothing.
QString Executable(const QString& path) {
  WriteFile(path, "#!/bin/sh\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  return file.readAll();
}

// The events of the journal in `folder`, oldest first, with their details.
QStringList Journal(const fs::path& folder) {
  const JournalRead read = ReadNewest(folder, 1000);
  QStringList all;
  for (auto it = read.Records.rbegin(); it != read.Records.rend(); ++it) {
    all << QString::fromStdString(it->Event + " " + it->Detail);
  }
  return all;
}

QString Caption() {
  return QString::fromUtf8(ui::kForm1Caption);
}

// The watch core with its journal, and the alerts' effects over a bare main window, in a folder
// of their own. The rules hear the news a test names.
struct Rig {
  explicit Rig(ui::AlertOptions options = {.Tray = false}) {
    core.Start();
    alerts = std::make_unique<ui::AlertKeeper>(core, window, options);
  }
  void Hear(const std::string& name, std::uint8_t bits) {
    core.Rules().Heard(NewsOf(name, bits));
    core.Tick();  // the delays' timer set as after a drain
  }
  void Choose() {
    Hear("DEVICE_CHOSEN", 0x09);
    Hear("STATE", 0x09);
  }
  QTemporaryDir dir;
  fs::path folder = fs::path(dir.path().toStdString()) / "zornik";
  CoreRig parts;
  app::WatchCore core{parts.port, parts.clock, NoReceiverFactory(), folder};
  QMainWindow window;
  std::unique_ptr<ui::AlertKeeper> alerts;
};

class TestAlerts : public QObject {
  Q_OBJECT

 private slots:
  void settingsRoundTrip();
  void settingsUnreadableFallBack();
  void settingsCapped();
  void programsCheckedAtLoad();
  void fileOthersMayWriteNotUsed();
  void damagedFileSaidOnceInTheJournal();
  void titleCarriesTheStateWithoutATray();
  void trayIconAndTooltipFollowTheState();
  void noticesAfterTheirDelay();
  void noticesReachTheNotificationService();
  void noticesReplaceAndClose();
  void countdownNoticeCancelsTheShutdown();
  void commandGetsArgumentsAndEnvironment();
  void hangingCommandStoppedWhileTheWindowAnswers();
  void missingProgramJournaled();
  void windowFromTheMenuSavesZornikIni();
  void stateShownWithoutADataFolder();
};

void TestAlerts::settingsRoundTrip() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("zornik.ini"));
  QVERIFY(QDir(dir.path()).mkdir(QString::fromUtf8("ups, note")));
  const std::string program =
      Executable(dir.filePath(QString::fromUtf8("ups, note/ёж note.sh"))).toStdString();
  AlertSettings s;
  s.Notice[2] = false;
  s.DelayMs[0] = 2500;
  s.DelayMs[1] = 250;
  s.DelayMs[6] = 0;
  s.Commands.push_back(
      CommandSetting{"MAINS_LOST", program, {"a b", "", "--x=\"1,2\"", "ёж; $HOME *"}, 1500, 0});
  s.Commands.push_back(CommandSetting{"LINK_BACK", program, {}, 10, 90'500});
  s.RepeatOnBatteryMs = 600'000;
  s.Shutdown =
      ShutdownSettings{true, 300'000, false, 35, 0, 45'000, 50, program, {"-h", "now"}, {5, 2}};
  QString error;
  QVERIFY(app::SaveAlertSettings(path, s, error));
  const app::LoadedAlertSettings loaded = app::LoadAlertSettings(path);
  QCOMPARE(loaded.Unreadable, QStringList());
  QCOMPARE(loaded.Unknown, QStringList());
  QCOMPARE(loaded.Programs, QStringList());
  QVERIFY(loaded.Settings == s);
  QVERIFY(ReadFile(path).contains("\ndelay=0.25\n"));
  // No file: the defaults, quietly.
  const app::LoadedAlertSettings none = app::LoadAlertSettings(dir.filePath(QStringLiteral("x")));
  QVERIFY(none.Unreadable.isEmpty());
  QVERIFY(none.Settings == AlertSettings{});
  // A folder in the file's place: not written, and said.
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.ini")));
  QVERIFY(!app::SaveAlertSettings(dir.filePath(QStringLiteral("taken.ini")), s, error));
  QVERIFY(error.contains(QStringLiteral("taken.ini")));
}

// A file edited by hand: each value that cannot be read takes its default, the rest are used;
// the keys no setting has are named. The one command of the earlier files becomes a row per event.
void TestAlerts::settingsUnreadableFallBack() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("zornik.ini"));
  WriteFile(path,
            "[MAINS_LOST]\nnotice=maybe\ndelay=2.5\n"
            "[ON_BATTERY]\nnotice=false\ndelay=-1\n"
            "[LINK_LOST]\ndelay=99999\n"
            "[OVERLOAD]\ndelay=5,5\n"
            "[command]\nprogram=/bin/echo\nevents=MAINS_LOST, NO_SUCH OVERLOAD\ndelay=abc\n"
            "[command-2]\nevent=NO_SUCH\nprogram=/bin/echo\n"
            "[command-1]\nevent=LINK_BACK\nprogram=/bin/echo\nlimit=-3\nprog=/bin/true\n"
            "[Command]\nprogram=/bin/false\nevents=OVERLOAD\n"
            "[shutdown]\nbelow_charge=150\non_low=false\n"
            "[repeat]\non_battery=60\n");
  const app::LoadedAlertSettings loaded = app::LoadAlertSettings(path);
  QCOMPARE(loaded.Unreadable,
           QStringList({"MAINS_LOST/notice", "ON_BATTERY/delay", "OVERLOAD/delay",
                        "LINK_LOST/delay", "command/delay", "command/events", "command-1/limit",
                        "command-2/event", "shutdown/below_charge"}));
  QCOMPARE(loaded.Unknown, QStringList({"Command/events", "Command/program", "command-1/prog"}));
  const AlertSettings& s = loaded.Settings;
  QCOMPARE(s.Notice[0], true);  // the default
  QCOMPARE(s.DelayMs[0], std::int64_t{2500});
  QCOMPARE(s.Notice[1], false);
  QCOMPARE(s.DelayMs[1], std::int64_t{5000});   // the default
  QCOMPARE(s.DelayMs[3], std::int64_t{0});      // the default
  QCOMPARE(s.DelayMs[6], std::int64_t{10000});  // the default
  QCOMPARE(s.Commands.size(), std::size_t{3});
  for (std::size_t i = 0; i < 3; ++i) {
    QCOMPARE(s.Commands[i].Program, std::string("/bin/echo"));
    QCOMPARE(s.Commands[i].LimitMs, std::int64_t{30'000});
  }
  QCOMPARE(s.Commands[0].Event, std::string("MAINS_LOST"));
  QCOMPARE(s.Commands[1].Event, std::string("OVERLOAD"));
  QCOMPARE(s.Commands[2].Event, std::string("LINK_BACK"));
  QCOMPARE(s.Shutdown.BelowChargePct, 0);  // the default
  QCOMPARE(s.Shutdown.OnBatteryLow, false);
  QCOMPARE(s.RepeatOnBatteryMs, std::int64_t{60'000});
}

// Sizes and counts past the limits cost nothing: the first 64 arguments and rows are taken,
// a size beyond them is said, a file past 1 MiB is not read at all.
void TestAlerts::settingsCapped() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("zornik.ini"));
  QByteArray text =
      "[command-1]\nevent=OVERLOAD\nprogram=/bin/echo\n"
      "arguments\\size=2147483647\narguments\\1\\value=a\n"
      "[command-2]\nevent=OVERLOAD\nprogram=/bin/echo\narguments\\size=20000\n";
  for (int i = 1; i <= 20000; ++i) {
    text += "arguments\\" + QByteArray::number(i) + "\\value=x\n";
  }
  for (int row = 3; row <= 70; ++row) {
    text += "[command-" + QByteArray::number(row) + "]\nevent=OVERLOAD\nprogram=/bin/echo\n";
  }
  WriteFile(path, text);
  QElapsedTimer took;
  took.start();
  app::LoadedAlertSettings loaded = app::LoadAlertSettings(path);
  QVERIFY2(took.elapsed() < 2000, QByteArray::number(took.elapsed()).constData());
  const std::vector<CommandSetting>& rows = loaded.Settings.Commands;
  QCOMPARE(rows.size(), kMaxCommands);
  QCOMPARE(rows[0].Arguments, std::vector<std::string>{"a"});
  QCOMPARE(rows[1].Arguments.size(), kMaxArguments);
  QCOMPARE(loaded.Unreadable.mid(0, 4),
           QStringList({"command-1/arguments/size", "command-1/arguments/2/value",
                        "command-2/arguments/size", "command-65"}));
  QCOMPARE(loaded.Unreadable.size(), 4 + 5);  // command-66 ... command-70
  QCOMPARE(loaded.Unknown, QStringList());

  // 3,000,000 arguments or so: refused by its size at once.
  text += QByteArray("[shutdown]\n") + QByteArray(1 << 20, '\n');
  WriteFile(path, text);
  took.restart();
  loaded = app::LoadAlertSettings(path);
  QVERIFY2(took.elapsed() < 100, QByteArray::number(took.elapsed()).constData());
  QVERIFY(loaded.Refused.contains(QString::fromUtf8("1 МиБ")));
  QVERIFY(loaded.Settings == AlertSettings{});
}

// A program that may yet appear (missing, not executable) is said and its row kept; one that may
// not be run at all (not a full path, not UTF-8, others may change it) is said and left out, and
// a shutdown with one is off.
void TestAlerts::programsCheckedAtLoad() {
  QTemporaryDir dir;
  const QString good = Executable(dir.filePath(QStringLiteral("good.sh")));
  const QString plain = dir.filePath(QStringLiteral("plain.txt"));
  WriteFile(plain, "text\n");
  const QString shared = Executable(dir.filePath(QStringLiteral("shared.sh")));
  const QString missing = dir.filePath(QStringLiteral("missing.sh"));
  struct Case {
    QByteArray Program;
    bool Kept;
    const char* Why;
  };
  std::vector<Case> cases{
      {good.toUtf8(), true, ""},
      {missing.toUtf8(), true, "нет такого файла"},
      {plain.toUtf8(), true, "не запускаемый файл"},
      {"echo", false, "путь не полный"},
      {"/usr/bin/\xff\xfe", false, "путь не в UTF-8"},
  };
#ifndef Q_OS_WIN
  QFile::setPermissions(shared, QFile::permissions(shared) | QFile::WriteGroup);
  cases.push_back({shared.toUtf8(), false, "его могут изменить другие пользователи"});
#endif
  for (const Case& c : cases) {
    const QString path = dir.filePath(QStringLiteral("zornik.ini"));
    WriteFile(path, "[command-1]\nevent=OVERLOAD\nprogram=" + c.Program +
                        "\n[shutdown]\nenabled=true\nprogram=" + c.Program + "\n");
    const app::LoadedAlertSettings loaded = app::LoadAlertSettings(path);
    const QString program = QString::fromUtf8(c.Program);
    QCOMPARE(loaded.Settings.Commands.size(), std::size_t{c.Kept ? 1U : 0U});
    QCOMPARE(loaded.Settings.Shutdown.Enabled, c.Kept);
    QCOMPARE(loaded.Programs,
             *c.Why == '\0'
                 ? QStringList()
                 : QStringList({program + QStringLiteral(": ") + QString::fromUtf8(c.Why)}));
    if (c.Kept) {
      QCOMPARE(app::ProgramProblems(loaded.Settings), loaded.Programs);
    }
  }
}

// zornik.ini that others may change is not used: the defaults, said at the start and journaled.
void TestAlerts::fileOthersMayWriteNotUsed() {
#ifdef Q_OS_WIN
  QSKIP("the folders' rights guard the file on Windows");
#else
  QTemporaryDir dir;
  const fs::path folder = fs::path(dir.path().toStdString());
  const QString path = dir.filePath(QStringLiteral("zornik.ini"));
  WriteFile(path, "[OVERLOAD]\nnotice=false\n[command-1]\nevent=OVERLOAD\nprogram=/bin/echo\n");
  QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOther);
  CoreRig parts;
  app::WatchCore core(parts.port, parts.clock, NoReceiverFactory(), folder);
  core.Start();
  QVERIFY(core.Rules().Settings() == AlertSettings{});
  QVERIFY2(core.AlertSettingsProblem().contains(
               QString::fromUtf8("не использован: его могут изменить другие пользователи")),
           qPrintable(core.AlertSettingsProblem()));
  const QStringList journal = Journal(folder).filter(QStringLiteral("ALERT_SETTINGS"));
  QCOMPARE(journal.size(), 1);
  QVERIFY(journal[0].contains(QStringLiteral("zornik.ini")));
#endif
}

void TestAlerts::damagedFileSaidOnceInTheJournal() {
  QTemporaryDir dir;
  const fs::path folder = fs::path(dir.path().toStdString());
  WriteFile(dir.filePath(QStringLiteral("zornik.ini")), "[LINK_LOST]\ndelay=soon\n");
  CoreRig parts;
  {
    app::WatchCore core(parts.port, parts.clock, NoReceiverFactory(), folder);
    core.Start();
    QMainWindow window;
    ui::AlertKeeper alerts(core, window, {.Tray = false});
    QVERIFY(alerts.SettingsProblem().contains(QStringLiteral("LINK_LOST/delay")));
    QCOMPARE(alerts.Settings().DelayMs[6], std::int64_t{10000});
    QCOMPARE(Journal(folder).filter(QStringLiteral("ALERT_SETTINGS")).size(), 1);
    // Saved from the window: the file is whole again, and says nothing at the next start.
    QString error;
    QVERIFY(alerts.Apply(alerts.Settings(), error));
    QVERIFY(alerts.SettingsProblem().isEmpty());
  }
  app::WatchCore again(parts.port, parts.clock, NoReceiverFactory(), folder);
  again.Start();
  QVERIFY(again.AlertSettingsProblem().isEmpty());
  QCOMPARE(Journal(folder).filter(QStringLiteral("ALERT_SETTINGS")).size(), 1);
}

void TestAlerts::titleCarriesTheStateWithoutATray() {
  Rig rig;
  QVERIFY(rig.alerts->Tray() == nullptr);
  QCOMPARE(rig.window.windowTitle(), Caption() + QString::fromUtf8(" — не наблюдается"));
  rig.Choose();
  QCOMPARE(rig.window.windowTitle(), Caption());  // the caption as it always was
  rig.Hear("MAINS_LOST", 0x48);
  rig.Hear("ON_BATTERY", 0x48);
  QCOMPARE(rig.window.windowTitle(), Caption() + QString::fromUtf8(" — работа от АКБ"));
  QVERIFY(rig.window.windowTitle().contains(QStringLiteral("ver 1.3")));
  rig.Hear("BATTERY_LOW", 0x68);
  QCOMPARE(rig.window.windowTitle(),
           Caption() + QString::fromUtf8(" — АКБ разряжена, работа от АКБ"));
  rig.Hear("LINK_LOST", 0x68);
  QCOMPARE(rig.window.windowTitle(), Caption() + QString::fromUtf8(" — нет связи с устройством"));
}

void TestAlerts::trayIconAndTooltipFollowTheState() {
  Rig rig({.Tray = true});
  QSystemTrayIcon* tray = rig.alerts->Tray();
  QVERIFY(tray != nullptr);
  const auto centre = [tray] { return tray->icon().pixmap(32, 32).toImage().pixelColor(16, 16); };
  QCOMPARE(centre(), ui::StateColor(TrayState::kNoLink));
  rig.Choose();
  QCOMPARE(centre(), ui::StateColor(TrayState::kGood));
  QCOMPARE(tray->toolTip(),
           QString::fromUtf8("ЗОРНИК Monitor: сеть и связь в норме\nАКБ 24.75 В, заряд 87 %"));
  rig.Hear("ON_BATTERY", 0x49);
  QCOMPARE(centre(), ui::StateColor(TrayState::kOnBattery));
  QVERIFY(tray->toolTip().startsWith(QString::fromUtf8("ЗОРНИК Monitor: работа от АКБ\n")));
  rig.Hear("OVERLOAD", 0x59);
  QCOMPARE(centre(), ui::StateColor(TrayState::kAlarm));
  // With ZORNIK_ALERTS_SHOT=DIR, the icon of each state as DIR/tray-N.png, for people to look at.
  if (const QString shots = qEnvironmentVariable("ZORNIK_ALERTS_SHOT"); !shots.isEmpty()) {
    for (int state = 0; state < 4; ++state) {
      ui::StateIcon(static_cast<TrayState>(state))
          .pixmap(48, 48)
          .save(QDir(shots).filePath(QStringLiteral("tray-%1.png").arg(state)));
    }
  }
  // The title stays as it was: the tray tells the state.
  QCOMPARE(rig.window.windowTitle(), QString());
  // A click raises the main window.
  rig.window.showMinimized();
  emit tray->activated(QSystemTrayIcon::Trigger);
  QVERIFY(!rig.window.isMinimized());
  QVERIFY(rig.window.isVisible());
}

void TestAlerts::noticesAfterTheirDelay() {
  Rig rig;
  QSignalSpy noticed(rig.alerts.get(), &ui::AlertKeeper::Noticed);
  AlertSettings s;
  s.DelayMs[0] = 300;  // MAINS_LOST
  QString error;
  QVERIFY(rig.alerts->Apply(s, error));
  rig.Choose();
  // A flicker shorter than the delay raises nothing.
  rig.Hear("MAINS_LOST", 0x08);
  rig.Hear("MAINS_BACK", 0x09);
  QTest::qWait(600);  // longer than the delay: nothing may come
  QCOMPARE(noticed.size(), 0);
  QElapsedTimer since;
  since.start();
  rig.Hear("MAINS_LOST", 0x08);
  QTRY_COMPARE(noticed.size(), 1);
  QVERIFY(since.elapsed() >= 300);
  QCOMPARE(noticed[0][0].toString(), QString::fromUtf8("Пропало сетевое питание"));
  QCOMPARE(noticed[0][1].toString(), QString::fromUtf8("COM3, адрес 7; АКБ 24.75 В, заряд 87 %"));
  QCOMPARE(noticed[0][2].toBool(), false);
  rig.Hear("MAINS_BACK", 0x09);
  QCOMPARE(noticed.size(), 2);
  QCOMPARE(noticed[1][0].toString(), QString::fromUtf8("Сетевое питание восстановлено"));
  QCOMPARE(noticed[1][2].toBool(), true);
}

// A private desktop for the notices: a virtual screen (Xvfb), a session bus (dbus-daemon) and
// dunst on them, which runs a script that writes each notice's summary and body to a file.
struct NoticeDesk {
  QTemporaryDir dir;
  QProcess screen;
  QProcess bus;
  QProcess dunst;
  QString address;
  QString display;

  // The first line a process prints, within `limitMs`.
  static QString FirstLine(QProcess& process, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!process.canReadLine() && waited.elapsed() < limitMs) {
      process.waitForReadyRead(limitMs - static_cast<int>(waited.elapsed()));
    }
    return QString::fromUtf8(process.readLine()).trimmed();
  }

  // The service's id of each notice it got, in order.
  QStringList Ids() const {
    return QString::fromUtf8(ReadFile(dir.filePath(QStringLiteral("ids.txt"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QString Received() const {
    return QString::fromUtf8(ReadFile(dir.filePath(QStringLiteral("got.txt"))));
  }

  bool Start() {
    screen.start(QStringLiteral(ZORNIK_XVFB_PROGRAM),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    display = QLatin1Char(':') + FirstLine(screen, 20000);
    bus.start(QStringLiteral(ZORNIK_DBUS_DAEMON_PROGRAM),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    address = FirstLine(bus, 20000);
    if (display.size() < 2 || address.isEmpty()) {
      return false;
    }
    const QString script = dir.filePath(QStringLiteral("got.sh"));
    WriteFile(script, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$2\" \"$3\" \"$5\" >> '" +
                          dir.filePath(QStringLiteral("got.txt")).toUtf8() +
                          "'\necho \"$DUNST_ID\" >> '" +
                          dir.filePath(QStringLiteral("ids.txt")).toUtf8() + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString config = dir.filePath(QStringLiteral("dunstrc"));
    WriteFile(config,
              "[global]\n    font = DejaVu Sans 8\n[record]\n    summary = \"*\"\n"
              "    script = " +
                  script.toUtf8() + "\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    dunst.setProcessEnvironment(env);
    dunst.setProcessChannelMode(QProcess::MergedChannels);
    dunst.start(QStringLiteral(ZORNIK_DUNST_PROGRAM), {QStringLiteral("-config"), config});
    // Ready once it owns the service's name.
    QDBusConnection probe = QDBusConnection::connectToBus(address, QStringLiteral("probe"));
    QElapsedTimer waited;
    waited.start();
    bool owned = false;
    while (!(owned = probe.interface()->isServiceRegistered(
                 QStringLiteral("org.freedesktop.Notifications"))) &&
           waited.elapsed() < 20000) {
      QTest::qWait(20);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    return owned;
  }

  ~NoticeDesk() {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (QProcess* p : {&dunst, &bus, &screen}) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
};

// The notices reach the desktop's notification service: at once for an alarm without a delay,
// within a second after its delay for one with a delay, none for a flicker shorter than that.
void TestAlerts::noticesReachTheNotificationService() {
  NoticeDesk desk;
  QVERIFY2(desk.Start(), qPrintable(QString::fromUtf8(desk.dunst.readAll())));
  Rig rig;
  AlertSettings s;
  s.DelayMs[0] = 500;  // MAINS_LOST
  QString error;
  QVERIFY(rig.alerts->Apply(s, error));
  rig.Choose();
  QElapsedTimer since;
  since.start();
  rig.Hear("OVERLOAD", 0x19);
  QTRY_VERIFY_WITH_TIMEOUT(!desk.Received().isEmpty(), 5000);
  const qint64 overload = since.elapsed();
  QCOMPARE(desk.Received(),
           QString::fromUtf8("Перегрузка|COM3, адрес 7; АКБ 24.75 В, заряд 87 %|CRITICAL\n"));
  QVERIFY2(overload < 1000, QByteArray::number(overload).constData());
  // With ZORNIK_ALERTS_SHOT=DIR, the screen with the notice as DIR/notice.png.
  if (const QString shots = qEnvironmentVariable("ZORNIK_ALERTS_SHOT"); !shots.isEmpty()) {
    QTest::qWait(300);  // dunst draws after it has run its script
    QProcess grab;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), desk.display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    grab.setProcessEnvironment(env);
    grab.start(QStringLiteral(ZORNIK_GRAB_PROGRAM),
               {QStringLiteral("0"), QDir(shots).filePath(QStringLiteral("notice.png"))});
    QVERIFY(grab.waitForFinished(20000));
  }

  rig.Hear("MAINS_LOST", 0x18);
  rig.Hear("MAINS_BACK", 0x19);
  since.restart();
  rig.Hear("MAINS_LOST", 0x18);
  QTRY_VERIFY_WITH_TIMEOUT(desk.Received().count(QLatin1Char('\n')) == 2, 5000);
  const qint64 mains = since.elapsed();
  QVERIFY2(mains >= 500 && mains < 1500, QByteArray::number(mains).constData());
  rig.Hear("MAINS_BACK", 0x19);
  QTRY_VERIFY_WITH_TIMEOUT(desk.Received().count(QLatin1Char('\n')) == 3, 5000);
  QCOMPARE(desk.Received().split(QLatin1Char('\n')).mid(1),
           QStringList({QString::fromUtf8("Пропало сетевое питание|COM3, адрес 7; АКБ 24.75 В, "
                                          "заряд 87 %|CRITICAL"),
                        QString::fromUtf8("Сетевое питание восстановлено|COM3, адрес 7; АКБ 24.75 "
                                          "В, заряд 87 %|NORMAL"),
                        QString()}));
  qInfo("event to notice at the service: %lld ms without a delay, %lld ms with a 500 ms delay",
        static_cast<long long>(overload), static_cast<long long>(mains));
}

// Each alarm's notices keep one place: its clearing replaces the notice shown (the service's id
// stays), a flicker faster than the service answers leaves only its last turn, and another device
// chosen closes the old device's notice.
void TestAlerts::noticesReplaceAndClose() {
  NoticeDesk desk;
  QVERIFY2(desk.Start(), qPrintable(QString::fromUtf8(desk.dunst.readAll())));
  QDBusConnection bus = QDBusConnection::connectToBus(desk.address, QStringLiteral("watch"));
  Rig rig;
  rig.Choose();
  for (int i = 0; i < 3; ++i) {
    rig.Hear("OVERLOAD", 0x19);
    rig.Hear("OVERLOAD_CLEARED", 0x09);
  }
  QTRY_COMPARE_WITH_TIMEOUT(desk.Ids().size(), 2, 5000);
  const QStringList ids = desk.Ids();
  QCOMPARE(ids[1], ids[0]);
  QCOMPARE(desk.Received().split(QLatin1Char('\n')),
           QStringList({QString::fromUtf8("Перегрузка|COM3, адрес 7; АКБ 24.75 В, заряд 87 %|"
                                          "CRITICAL"),
                        QString::fromUtf8("Перегрузка снята|COM3, адрес 7; АКБ 24.75 В, заряд 87 "
                                          "%|NORMAL"),
                        QString()}));
  rig.Hear("OVERLOAD", 0x19);
  QTRY_COMPARE_WITH_TIMEOUT(desk.Ids().size(), 3, 5000);
  QCOMPARE(desk.Ids()[2], ids[0]);

  rig.Hear("BATTERY_MISSING", 0x0b);
  QTRY_COMPARE_WITH_TIMEOUT(desk.Ids().size(), 5, 5000);  // the overload's clearing too
  const int line = static_cast<int>(
      desk.Received()
          .split(QLatin1Char('\n'))
          .indexOf(QRegularExpression(QString::fromUtf8("^АКБ отсутствует\\|.*"))));
  QVERIFY(line >= 3);
  QVERIFY(desk.Ids()[line] != ids[0]);
  // The notices the service holds (shown or waiting), as it counts them.
  const auto held = [&bus] {
    uint total = 0;
    for (const char* name : {"displayedLength", "waitingLength"}) {
      const QDBusMessage reply =
          bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("/org/freedesktop/Notifications"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"))
                       << QStringLiteral("org.dunstproject.cmd0") << QString::fromLatin1(name),
                   QDBus::Block, 2000);
      total += reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    }
    return total;
  };
  QTRY_COMPARE_WITH_TIMEOUT(held(), 2U, 5000);  // the overload's clearing, the battery missing
  rig.Hear("OTHER_CHOSEN", 0x09);
  QTRY_COMPARE_WITH_TIMEOUT(held(), 1U, 5000);
  QDBusConnection::disconnectFromBus(QStringLiteral("watch"));
}

// The shutdown's countdown notice offers "Отменить"; the service's word that it was chosen cancels
// the shutdown, journaled.
void TestAlerts::countdownNoticeCancelsTheShutdown() {
  NoticeDesk desk;
  QVERIFY2(desk.Start(), qPrintable(QString::fromUtf8(desk.dunst.readAll())));
  Rig rig;
  AlertSettings s;
  s.Notice.fill(false);
  s.Shutdown.Enabled = true;
  s.Shutdown.CountdownMs = 60'000;
  s.Shutdown.Program = "/bin/true";  // never the real one, whatever happens here
  QString error;
  QVERIFY(rig.alerts->Apply(s, error));
  rig.Choose();
  rig.Hear("ON_BATTERY", 0x68);  // on battery and low
  QVERIFY(rig.core.Rules().Shutdown().Armed);
  QTRY_COMPARE_WITH_TIMEOUT(desk.Ids().size(), 1, 5000);
  QVERIFY2(desk.Received().startsWith(QString::fromUtf8("Выключение компьютера через 60 с|")),
           qPrintable(desk.Received()));
  // What the service sends when the user chooses the action (a signal on the bus).
  QDBusConnection bus = QDBusConnection::connectToBus(desk.address, QStringLiteral("action"));
  QVERIFY(bus.send(QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("ActionInvoked"))
                   << desk.Ids()[0].toUInt() << QStringLiteral("cancel")));
  QTRY_VERIFY_WITH_TIMEOUT(!rig.core.Rules().Shutdown().Armed, 5000);
  QDBusConnection::disconnectFromBus(QStringLiteral("action"));
  QCOMPARE(Journal(rig.folder).filter(QStringLiteral("SHUTDOWN_CANCELLED")).size(), 1);
  QVERIFY(Journal(rig.folder)
              .filter(QStringLiteral("SHUTDOWN_CANCELLED"))[0]
              .contains(QString::fromUtf8("отменено пользователем")));
}

// A script writes its arguments and environment to a file.
QString RecordingScript(const QTemporaryDir& dir) {
  const QString script = dir.filePath(QStringLiteral("record.sh"));
  const QString out = dir.filePath(QStringLiteral("out.txt"));
  WriteFile(script, ("#!/bin/sh\nout='" + out.toUtf8() +
                     "'\n: > \"$out\"\nfor a in \"$@\"; do printf 'arg=%s\\n' \"$a\" >> \"$out\"; "
                     "done\nenv | grep '^UPS_' | sort >> \"$out\"\nexit 3\n"));
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return script;
}

void TestAlerts::commandGetsArgumentsAndEnvironment() {
  Rig rig;
  QTemporaryDir scripts;
  AlertSettings s;
  s.Notice.fill(false);
  s.Commands.push_back(CommandSetting{"OVERLOAD",
                                      RecordingScript(scripts).toStdString(),
                                      {"a b", "$HOME", "*", "; rm -rf x", ""},
                                      0,
                                      30'000});
  QString error;
  QVERIFY(rig.alerts->Apply(s, error));
  rig.Choose();
  QSignalSpy ended(&rig.core.Processes(), &app::CommandProcesses::CommandEnded);
  rig.Hear("OVERLOAD", 0x19);
  QTRY_COMPARE(ended.size(), 1);
  QCOMPARE(ended[0][0].toString(), QStringLiteral("OVERLOAD"));
  const QString out = QString::fromUtf8(ReadFile(scripts.filePath(QStringLiteral("out.txt"))));
  QCOMPARE(out, QString::fromUtf8("arg=a b\narg=$HOME\narg=*\narg=; rm -rf x\narg=\n"
                                  "UPS_ADDRESS=7\n"
                                  "UPS_BATTERY_V=24.75\n"
                                  "UPS_CHARGE_PCT=87\n"
                                  "UPS_CURRENT_A=0\n"
                                  "UPS_EVENT=OVERLOAD\n"
                                  "UPS_NAME=7\n"
                                  "UPS_PORT=COM3\n"
                                  "UPS_STATUS_BITS=0x19\n"
                                  "UPS_SUPPLY_V=230.5\n"
                                  "UPS_TEMPERATURE_C=23.5\n"
                                  "UPS_TEXT=Перегрузка\n"
                                  "UPS_TIME_UTC=2026-06-16T15:48:31.123Z\n"));
  const QStringList journal = Journal(rig.folder);
  QCOMPARE(journal.filter(QStringLiteral("COMMAND_STARTED")).size(), 1);
  QCOMPARE(journal.filter(QStringLiteral("COMMAND_EXITED")),
           QStringList({QString::fromUtf8("COMMAND_EXITED %1 по событию OVERLOAD, код завершения 3")
                            .arg(RecordingScript(scripts))}));
  QCOMPARE(rig.core.Processes().Running(), 0);
}

void TestAlerts::hangingCommandStoppedWhileTheWindowAnswers() {
  Rig rig;
  QTemporaryDir scripts;
  const QString script = scripts.filePath(QStringLiteral("hang.sh"));
  // A script that waits on a child of its own: both are stopped.
  const QString child = scripts.filePath(QStringLiteral("child.pid"));
  WriteFile(script, "#!/bin/sh\nsleep 60 &\necho $! > '" + child.toUtf8() + "'\nwait\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QSignalSpy ended(&rig.core.Processes(), &app::CommandProcesses::CommandEnded);
  QElapsedTimer since;
  since.start();
  rig.alerts->Test(script.toStdString(), {}, 1000);
  // The window's thread keeps turning: the longest gap between two 10 ms ticks.
  QTimer beat;
  QElapsedTimer gap;
  gap.start();
  qint64 longest = 0;
  connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
  beat.start(10);
  QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
  const qint64 took = since.elapsed();
  QVERIFY2(took >= 1000 && took < 5000, QByteArray::number(took).constData());
  QVERIFY2(longest < 100, QByteArray::number(longest).constData());
  const QStringList journal = Journal(rig.folder);
  QCOMPARE(journal.filter(QStringLiteral("COMMAND_STOPPED")),
           QStringList({QString::fromUtf8("COMMAND_STOPPED %1 по событию TEST: не завершилась за "
                                          "1 с, остановлена сигналом TERM через 1 с")
                            .arg(script)}));
  QCOMPARE(journal.filter(QStringLiteral("COMMAND_EXITED")).size(), 0);
  // The script's own child is gone too (or a zombie its new parent has yet to reap).
  const QByteArray pid = ReadFile(child).trimmed();
  QVERIFY(!pid.isEmpty());
  const QString stat = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid));
  QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(stat) || ReadFile(stat).contains(") Z "), 5000);
}

void TestAlerts::missingProgramJournaled() {
  Rig rig;
  QTemporaryDir scripts;
  QSignalSpy ended(&rig.core.Processes(), &app::CommandProcesses::CommandEnded);
  const std::string missing = scripts.filePath(QStringLiteral("no-such-program")).toStdString();
  rig.alerts->Test(missing, {"x"});
  QTRY_COMPARE(ended.size(), 1);
  const QStringList failed = Journal(rig.folder).filter(QStringLiteral("COMMAND_FAILED"));
  QCOMPARE(failed.size(), 1);
  QVERIFY2(failed[0].startsWith(
               QString::fromStdString("COMMAND_FAILED " + missing + " по событию TEST: ")),
           qPrintable(failed[0]));
  QVERIFY(failed[0].size() > QString::fromStdString("COMMAND_FAILED " + missing).size() + 20);
  // The kind is free again: the next trial runs (and fails) too.
  rig.alerts->Test(missing, {});
  QTRY_COMPARE(ended.size(), 2);
  QCOMPARE(Journal(rig.folder).filter(QStringLiteral("COMMAND_WAITING")).size(), 0);
}

void TestAlerts::windowFromTheMenuSavesZornikIni() {
  QTemporaryDir dir;
  const fs::path work = dir.path().toStdString();
  const QString config = QString::fromStdString((work / kConfigFileName).string());
  WriteFile(config, "3\n2\n");
  RecordingDialogs dialogs;
  Log log;
  FakePort port(log);
  Log pauses;
  FakeClock clock(pauses);
  app::Program program(port, dialogs, clock,
                       [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); },
                       work / kConfigFileName, work / "zornik", {.Tray = false});
  ui::TForm1& form = program.Form1();
  QCOMPARE(form.N6->text(), QString::fromUtf8("Оповещения..."));
  QVERIFY(program.AlertsView() == nullptr);
  form.N6->trigger();
  ui::AlertsWindow* window = program.AlertsView();
  QVERIFY(window != nullptr);
  QVERIFY(window->isVisible());
  QCOMPARE(window->DelayBoxes[0]->value(), 5.0);
  QCOMPARE(window->DelayBoxes[6]->value(), 10.0);
  QVERIFY(window->NoticeBoxes[3]->isChecked());
  QCOMPARE(window->CommandTable->rowCount(), 0);
  window->TestButton->click();  // no row yet: said, nothing run
  QVERIFY(!window->ProblemLabel->isHidden());
  QCOMPARE(program.Core().Processes().Running(), 0);
  window->NoticeBoxes[3]->setChecked(false);
  window->DelayBoxes[1]->setValue(0.25);
  window->RepeatBox->setValue(10);
  for (const char* event : {"MAINS_LOST", "MAINS_BACK", "OVERLOAD"}) {
    window->AddButton->click();
    const int row = window->CommandTable->rowCount() - 1;
    QCOMPARE(window->CommandTable->currentRow(), row);
    QComboBox* events = window->EventBox(row);
    events->setCurrentIndex(events->findData(QString::fromLatin1(event)));
    window->ProgramBox(row)->setText(QStringLiteral("/usr/bin/logger"));
    window->ArgumentsBox(row)->setPlainText(QString::fromUtf8("-t\nзорник ups\n"));
    window->RowDelayBox(row)->setValue(2.0);
  }
  window->LimitBox(1)->setValue(0.0);
  window->CommandTable->setCurrentCell(2, 0);
  window->RemoveButton->click();
  // "Проверить" asks first: refused, nothing runs; agreed, the row's program runs.
  QStringList asked;
  bool agree = false;
  window->Confirm = [&](const QString& program) {
    asked << program;
    return agree;
  };
  window->CommandTable->setCurrentCell(0, 0);
  window->TestButton->click();
  QCOMPARE(asked, QStringList({QStringLiteral("/usr/bin/logger")}));
  QCOMPARE(program.Core().Processes().Running(), 0);
  agree = true;
  QSignalSpy ended(&program.Core().Processes(), &app::CommandProcesses::CommandEnded);
  window->TestButton->click();
  QTRY_COMPARE(ended.size(), 1);
  QCOMPARE(ended[0][0].toString(), QStringLiteral("TEST"));
  window->ShutdownGroup->setChecked(true);
  window->ShutdownOnBatteryBox->setValue(600);
  window->ShutdownChargeBox->setValue(30);
  window->CountdownBox->setValue(90);
  // A program that may not run: said, nothing saved nor used.
  window->ShutdownProgramEdit->setText(QStringLiteral("/no/such/poweroff"));
  window->SaveButton->click();
  QVERIFY(window->isVisible());
  QVERIFY(window->ProblemLabel->text().contains(
      QString::fromUtf8("/no/such/poweroff: нет такого файла")));
  QVERIFY(!program.Alerts()->Settings().Shutdown.Enabled);
  window->ShutdownProgramEdit->clear();
  if (const QString shots = qEnvironmentVariable("ZORNIK_ALERTS_SHOT"); !shots.isEmpty()) {
    window->grab().save(QDir(shots).filePath(QStringLiteral("alerts-window.png")));
  }
  window->SaveButton->click();
  QVERIFY(!window->isVisible());

  const AlertSettings& used = program.Alerts()->Settings();
  QCOMPARE(used.Notice[3], false);
  QCOMPARE(used.DelayMs[1], std::int64_t{250});
  QCOMPARE(used.RepeatOnBatteryMs, std::int64_t{600'000});
  QCOMPARE(used.Commands.size(), std::size_t{2});
  QCOMPARE(used.Commands[0].Event, std::string("MAINS_LOST"));
  QCOMPARE(used.Commands[1].Event, std::string("MAINS_BACK"));
  QCOMPARE(used.Commands[0].Arguments, (std::vector<std::string>{"-t", "зорник ups"}));
  QCOMPARE(used.Commands[0].DelayMs, std::int64_t{2000});
  QCOMPARE(used.Commands[0].LimitMs, std::int64_t{30'000});
  QCOMPARE(used.Commands[1].LimitMs, std::int64_t{0});
  QVERIFY(used.Shutdown ==
          (ShutdownSettings{true, 600'000, true, 30, 60'000, 90'000, 20, {}, {}, {}}));
  const QString ini =
      QString::fromStdString((work / "zornik" / app::kAlertSettingsFileName).string());
  const app::LoadedAlertSettings saved = app::LoadAlertSettings(ini);
  QVERIFY(saved.Unreadable.isEmpty());
  QVERIFY(saved.Settings == used);
  QVERIFY(ReadFile(ini).contains("[ON_BATTERY]\ndelay=0.25\n"));
  QCOMPARE(ReadFile(config), QByteArray("3\n2\n"));  // config.ini keeps its two lines

  // Opened again: the saved settings.
  form.N6->trigger();
  QCOMPARE(window->DelayBoxes[1]->value(), 0.25);
  QCOMPARE(window->CommandTable->rowCount(), 2);
  QCOMPARE(window->ProgramBox(1)->text(), QStringLiteral("/usr/bin/logger"));
  QCOMPARE(window->EventBox(1)->currentData().toString(), QStringLiteral("MAINS_BACK"));
  QVERIFY(window->Edited() == used);
  QVERIFY(window->ProblemLabel->isHidden());
  // Small, it still shows its buttons.
  window->resize(320, 240);
  QVERIFY(window->SaveButton->isVisible());
  window->CloseButton->click();
  QVERIFY(!window->isVisible());
}

// No data folder: no journal and no history, but the alerts hear the device all the same.
void TestAlerts::stateShownWithoutADataFolder() {
  QTemporaryDir dir;
  const fs::path work = dir.path().toStdString();
  CoreRig parts;
  RecordingDialogs dialogs;
  app::Program program(parts.port, dialogs, parts.clock, NoReceiverFactory(),
                       work / kConfigFileName, std::nullopt, {.Tray = false});
  QVERIFY(!program.Core().DataFolder().has_value());
  QVERIFY(program.Alerts() != nullptr);
  ui::TForm1& form = program.Form1();
  QCOMPARE(form.windowTitle(), Caption() + QString::fromUtf8(" — не наблюдается"));
  DeviceState outage;
  outage.StatusBits = kBitOnBattery;
  program.Core().News().Tell(News::Chosen(1, 0, 9600));
  program.Core().News().Tell(News::Registers(outage));
  program.Core().Tick();
  QCOMPARE(form.windowTitle(), Caption() + QString::fromUtf8(" — работа от АКБ"));
  QCOMPARE(program.Alerts()->Rules().State(), TrayState::kOnBattery);
}

}  // namespace
}  // namespace zornik::test

QTEST_MAIN(zornik::test::TestAlerts)
#include "alerts_test.moc"
