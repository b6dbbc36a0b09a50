// The user's command as a real process in the running program: left running when the program
// ends, stopped at its run's limit (TERM to its process group, KILL a grace later when TERM is not
// enough; on Windows its job terminated, what it started with it), and on Windows run only from
// an absolute path, a .cmd script getting its arguments as they are.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "app/Program.h"
#include "journal/EventJournal.h"
#include "tests/ui/UiFakes.h"
#include "ui/alerts/Alerts.h"

namespace fs = std::filesystem;

namespace zornik::test {
namespace {

#ifdef Q_OS_WIN
constexpr const char* kScriptSuffix = ".cmd";
#else
constexpr const char* kScriptSuffix = ".sh";
#endif

// An executable script `name` in `dir` with `body` (a shell script on Linux, a .cmd on Windows);
// `@DIR@` in the body stands for `dir`.
QString Script(const QTemporaryDir& dir, const QString& name, QByteArray body) {
  const QString path = QDir::toNativeSeparators(dir.filePath(name + QLatin1String(kScriptSuffix)));
  body.replace("@DIR@", QDir::toNativeSeparators(dir.path()).toUtf8());
#ifdef Q_OS_WIN
  body = "@echo off\r\n" + body.replace("\n", "\r\n");
#else
  body = "#!/bin/sh\n" + body;
#endif
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(body);
  }
  file.close();
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// The events of the journal in `folder` whose name starts with `prefix`, oldest first, with their
// details.
QStringList Journal(const fs::path& folder, const QString& prefix) {
  const JournalRead read = ReadNewest(folder, 1000);
  QStringList all;
  for (auto it = read.Records.rbegin(); it != read.Records.rend(); ++it) {
    const QString line = QString::fromStdString(it->Event + " " + it->Detail);
    if (line.startsWith(prefix)) {
      all << line;
    }
  }
  return all;
}

// The watch core with its journal and the alerts' effects over a bare main window, in a folder of
// their own; a grace of 1 s between TERM and KILL.
struct Rig {
  Rig() {
    core.Start();
    core.Processes().SetGrace(1000, 2000);
    alerts = std::make_unique<ui::AlertKeeper>(core, window, ui::AlertOptions{.Tray = false});
  }
  QTemporaryDir dir;
  fs::path folder = fs::path(dir.path().toStdString()) / "zornik";
  CoreRig parts;
  app::WatchCore core{parts.port, parts.clock, NoReceiverFactory(), folder};
  QMainWindow window;
  std::unique_ptr<ui::AlertKeeper> alerts;
};

}  // namespace

class TestCommands : public QObject {
  Q_OBJECT

 private slots:
  void leftRunningWhenTheKeeperGoes();
  void stoppedAtTheLimit_data();
  void stoppedAtTheLimit();
#ifdef Q_OS_WIN
  void programWithoutAPathRefused();
  void scriptGetsItsArgumentsAsTheyAre();
#endif
};

void TestCommands::leftRunningWhenTheKeeperGoes() {
  Rig rig;
  QTemporaryDir scripts;
#ifdef Q_OS_WIN
  const QString script = Script(scripts, QStringLiteral("late"),
                                "ping -n 3 127.0.0.1 >nul\necho done> \"@DIR@\\done\"\n");
#else
  const QString script =
      Script(scripts, QStringLiteral("late"), "sleep 1.5\necho done > '@DIR@/done'\n");
#endif
  rig.alerts->Test(script.toStdString(), {}, 0);
  QTRY_COMPARE(Journal(rig.folder, QStringLiteral("COMMAND_STARTED")).size(), 1);
  QTest::qWait(300);
  rig.core.Stop();  // the program ends: its journal, then its windows
  rig.alerts.reset();
  const QString done = scripts.filePath(QStringLiteral("done"));
  QVERIFY(!QFile::exists(done));
  const QStringList ending = Journal(rig.folder, QString());
  QVERIFY2(ending.size() >= 2 && ending.back().startsWith(QStringLiteral("STOP")) &&
               ending[ending.size() - 2].startsWith(QStringLiteral("COMMAND_LEFT_RUNNING")),
           qPrintable(ending.join(QLatin1Char('\n'))));
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 10000);
}

void TestCommands::stoppedAtTheLimit_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("heardTerm");
#ifdef Q_OS_WIN
  // TERM means nothing to Windows: the job goes at once, the script's own child with it (else it
  // would write `late` a few seconds on).
  QTest::newRow("job terminated")
      << QByteArray(
             "cmd /d /c \"ping -n 4 127.0.0.1 >nul & echo late> \"@DIR@\\late\"\"\n"
             "ping -n 30 127.0.0.1 >nul\n")
      << QStringLiteral("KILL") << false;
#else
  // Its child `sleep` shares its group: it goes too, else it would write `late`.
  QTest::newRow("TERM heard") << QByteArray(
                                     "trap 'echo term > \"@DIR@/term\"; exit 0' TERM\n"
                                     "(sleep 3; echo late > '@DIR@/late') &\nsleep 30 & wait\n")
                              << QStringLiteral("TERM") << true;
  QTest::newRow("TERM ignored, KILL a grace later")
      << QByteArray("trap '' TERM\n(sleep 3; echo late > '@DIR@/late') &\nsleep 30 & wait\n")
      << QStringLiteral("KILL") << false;
#endif
}

void TestCommands::stoppedAtTheLimit() {
  QFETCH(QByteArray, body);
  QFETCH(QString, how);
  QFETCH(bool, heardTerm);
  Rig rig;
  QTemporaryDir scripts;
  const QString script = Script(scripts, QStringLiteral("hang"), body);
  QSignalSpy ended(&rig.core.Processes(), &app::CommandProcesses::CommandEnded);
  QElapsedTimer since;
  since.start();
  rig.alerts->Test(script.toStdString(), {}, 500);
  QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
  const qint64 took = since.elapsed();
  const QStringList stopped = Journal(rig.folder, QStringLiteral("COMMAND_STOPPED"));
  QCOMPARE(stopped.size(), 1);
  QVERIFY2(stopped[0].contains(QStringLiteral("сигналом ") + how), qPrintable(stopped[0]));
  // KILL comes the grace (1 s) after TERM, never before.
  QVERIFY2(took >= 500 && took < 5000, QByteArray::number(took).constData());
#ifndef Q_OS_WIN
  if (how == u"KILL") {
    QVERIFY2(took >= 1500, QByteArray::number(took).constData());
  }
#endif
  QCOMPARE(QFile::exists(scripts.filePath(QStringLiteral("term"))), heardTerm);
  QCOMPARE(rig.core.Processes().Running(), 0);
  QTest::qWait(4000);
  QVERIFY(!QFile::exists(scripts.filePath(QStringLiteral("late"))));
}

#ifdef Q_OS_WIN
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  return file.readAll();
}

void TestCommands::programWithoutAPathRefused() {
  Rig rig;
  QSignalSpy ended(&rig.core.Processes(), &app::CommandProcesses::CommandEnded);
  rig.alerts->Test("cmd.exe", {"/c", "exit"});
  QTRY_COMPARE(ended.size(), 1);
  const QStringList failed = Journal(rig.folder, QStringLiteral("COMMAND_FAILED"));
  QCOMPARE(failed.size(), 1);
  QVERIFY2(failed[0].contains(QString::fromUtf8("полный путь")), qPrintable(failed[0]));
  QCOMPARE(Journal(rig.folder, QStringLiteral("COMMAND_STARTED")).size(), 0);
}

void TestCommands::scriptGetsItsArgumentsAsTheyAre() {
  Rig rig;
  QTemporaryDir scripts;
  const QString script = Script(scripts, QStringLiteral("args"),
                                ">\"@DIR@\\out\" echo %1\n>>\"@DIR@\\out\" echo %2\n"
                                ">>\"@DIR@\\out\" echo %3\n>>\"@DIR@\\out\" echo %4\n");
  QSignalSpy ended(&rig.core.Processes(), &app::CommandProcesses::CommandEnded);
  // No shell's sign takes effect: none runs a second command, reads or writes a file. (A `%` is
  // left out here: Wine's cmd expands variables again in the text a batch file's %1 stands for,
  // which the system's cmd does not, so the script itself would change it.)
  rig.alerts->Test(script.toStdString(), {"a&b", "x|y^z", "<in>", "c>d"});
  QTRY_COMPARE(ended.size(), 1);
  QCOMPARE(ReadFile(scripts.filePath(QStringLiteral("out"))),
           QByteArray("\"a&b\"\r\n\"x|y^z\"\r\n\"<in>\"\r\n\"c>d\"\r\n"));
  // A double quote would end the quoting: refused, with the reason.
  rig.alerts->Test(script.toStdString(), {"ok", "say \"hi\""});
  QTRY_COMPARE(ended.size(), 2);
  const QStringList failed = Journal(rig.folder, QStringLiteral("COMMAND_FAILED"));
  QCOMPARE(failed.size(), 1);
  QVERIFY2(failed[0].contains(QString::fromUtf8("аргумент 2")), qPrintable(failed[0]));
}
#endif

}  // namespace zornik::test

QTEST_MAIN(zornik::test::TestCommands)
#include "commands_test.moc"
