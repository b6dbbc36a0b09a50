// The window program's network servers: the window "Сеть" refuses what cannot be used; the
// program serves the network UPS protocol on the port zornik.ini gives once the window enables it,
// and again at its next start, nothing while it is off; saving the alerts or the network keeps the
// other in zornik.ini; a port another program holds is said.
#include <QFile>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

#include "app/AlertSettingsFile.h"
#include "app/Program.h"
#include "app/ServiceFile.h"
#include "tests/ui/UiFakes.h"
#include "ui/Unit1.h"
#include "ui/alerts/AlertsWindow.h"
#include "ui/network/NetworkWindow.h"

namespace fs = std::filesystem;

namespace zornik::test {
namespace {

// A port nothing listens on just now.
quint16 FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) {
    return 0;
  }
  return probe.serverPort();
}

// The protocol's answer to "VER" from 127.0.0.1:`port`; empty when none comes (nothing listens).
QByteArray Version(quint16 port) {
  QTcpSocket socket;
  QSignalSpy failed(&socket, &QAbstractSocket::errorOccurred);
  socket.connectToHost(QHostAddress::LocalHost, port);
  socket.write("VER\n");
  if (!QTest::qWaitFor([&] { return socket.canReadLine() || failed.count() > 0; }, 5000)) {
    return {};
  }
  return socket.canReadLine() ? socket.readLine().trimmed() : QByteArray();
}

std::size_t AlarmIndex(const char* name) {
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    if (std::string(kAlarms[i].Raised) == name) {
      return i;
    }
  }
  return kAlarmCount;
}

struct Folder {
  Folder() {
    QFile file(Ini);
    file.open(QIODevice::WriteOnly);
    file.write("[MAINS_LOST]\ndelay=3\n");
    file.close();
    QFile::setPermissions(Ini, QFile::ReadOwner | QFile::WriteOwner);
  }
  QTemporaryDir Dir;
  fs::path Work = Dir.path().toStdString();
  fs::path Data = Work / "zornik";
  QString Ini = [this] {
    fs::create_directories(Data);
    return QString::fromStdString((Data / app::kAlertSettingsFileName).string());
  }();
};

struct Running {
  explicit Running(const Folder& folder)
      : program(parts.port, dialogs, parts.clock, NoReceiverFactory(),
                folder.Work / kConfigFileName, folder.Data, {.Tray = false}) {}
  ui::NetworkWindow& Window() {
    program.Form1().N8->trigger();
    return *program.NetworkView();
  }
  CoreRig parts;
  RecordingDialogs dialogs;
  app::Program program;
};

class TestNetwork : public QObject {
  Q_OBJECT

 private slots:
  void windowRefusesWhatCannotBeUsed();
  void programServesOnceEnabled();
  void portHeldElsewhereIsSaid();
};

void TestNetwork::windowRefusesWhatCannotBeUsed() {
  ui::NetworkWindow window;
  int saved = 0;
  app::NutSettings nut;
  app::ServerSettings metrics;
  window.Saver = [&](const app::NutSettings& n, const app::ServerSettings& m, QString&) {
    ++saved;
    nut = n;
    metrics = m;
    return true;
  };
  const app::NetworkSettings defaults = app::DefaultNetworkSettings();
  window.Show(defaults.Nut, defaults.Metrics);
  QCOMPARE(window.NutListenEdit->text(), QStringLiteral("127.0.0.1, ::1"));
  QCOMPARE(window.MetricsPortEdit->text(), QStringLiteral("10187"));
  QVERIFY(window.ClearTextLabel->isHidden());
  window.NutEnabledBox->setChecked(true);
  const int row = window.AddUser({"upsmon", "secret", true});
  QCOMPARE(window.PasswordBox(row)->echoMode(), QLineEdit::Password);

  struct Case {
    QLineEdit* Edit;
    QString Bad;
  };
  const Case cases[] = {
      {window.NutPortEdit, QStringLiteral("0")},
      {window.NutPortEdit, QStringLiteral("65536")},
      {window.MetricsPortEdit, QString()},
      {window.NutListenEdit, QStringLiteral("127.0.0.1, localhost")},
      {window.MetricsListenEdit, QStringLiteral(" , ")},
      {window.NameBox(row), QStringLiteral("ups mon")},
      {window.NameBox(row), QString::fromUtf8("ибп")},
      {window.PasswordBox(row), QString()},
  };
  for (const Case& c : cases) {
    const QString good = c.Edit->text();
    c.Edit->setText(c.Bad);
    QVERIFY2(!window.Save(), qPrintable(c.Bad));
    QVERIFY(!window.ProblemLabel->isHidden());
    QCOMPARE(saved, 0);
    c.Edit->setText(good);
  }
  // The same name twice.
  window.AddUser({"upsmon", "other", false});
  QVERIFY(!window.Save());
  window.NameBox(1)->setText(QStringLiteral("viewer.2"));

  window.NutListenEdit->setText(QStringLiteral("0.0.0.0"));
  QVERIFY(!window.ClearTextLabel->isHidden());
  window.NutListenEdit->setText(QStringLiteral("::1, 127.0.0.1"));
  QVERIFY(window.ClearTextLabel->isHidden());
  window.NutPortEdit->setText(QStringLiteral("3500"));
  QVERIFY(window.Save());
  QVERIFY(window.ProblemLabel->isHidden());
  QCOMPARE(saved, 1);
  QVERIFY(nut.Enabled);
  QCOMPARE(nut.Listen, (QStringList{"::1", "127.0.0.1"}));
  QCOMPARE(nut.Port, quint16{3500});
  QVERIFY((nut.Users ==
           std::vector<NutUser>{{"upsmon", "secret", true}, {"viewer.2", "other", false}}));
  QVERIFY((metrics == defaults.Metrics));
  // Small, it still shows its buttons.
  window.show();
  window.resize(300, 200);
  QVERIFY(window.OkButton->isVisible() && window.ApplyButton->isVisible());
}

void TestNetwork::programServesOnceEnabled() {
  Folder folder;
  const quint16 port = FreePort();
  QVERIFY(port != 0);
  {
    Running running(folder);
    QVERIFY(Version(port).isEmpty());  // off by default

    ui::NetworkWindow& window = running.Window();
    QVERIFY(!window.NutEnabledBox->isChecked());
    QCOMPARE(window.NutPortEdit->text(), QStringLiteral("3493"));
    QVERIFY(window.ProblemLabel->isHidden());
    window.NutEnabledBox->setChecked(true);
    window.NutListenEdit->setText(QStringLiteral("127.0.0.1"));
    window.NutPortEdit->setText(QString::number(port));
    window.AddUser({"upsmon", "secret", true});
    window.OkButton->click();
    QVERIFY2(window.isHidden(), qPrintable(window.ProblemLabel->text()));
    QVERIFY(!Version(port).isEmpty());
    QVERIFY(!Version(port).startsWith("ERR"));

    // The alerts saved from their window keep the network's sections.
    running.program.Form1().N6->trigger();
    ui::AlertsWindow* alerts = running.program.AlertsView();
    alerts->DelayBoxes[AlarmIndex("LINK_LOST")]->setValue(4.0);
    QVERIFY(alerts->Save());
  }
  const app::NetworkSettings network = app::LoadNetworkSettings(folder.Ini);
  QVERIFY(network.Problems.isEmpty());
  QVERIFY(network.Nut.Enabled);
  QCOMPARE(network.Nut.Port, port);
  QVERIFY((network.Nut.Users == std::vector<NutUser>{{"upsmon", "secret", true}}));
  const app::LoadedAlertSettings alerts =
      app::LoadAlertSettings(folder.Ini, app::WindowAlertFileOptions());
  QVERIFY(alerts.Unknown.isEmpty());
  QCOMPARE(alerts.Settings.DelayMs[AlarmIndex("MAINS_LOST")], std::int64_t{3000});
  QCOMPARE(alerts.Settings.DelayMs[AlarmIndex("LINK_LOST")], std::int64_t{4000});
  QCOMPARE(QFile::permissions(folder.Ini) & (QFile::ReadOther | QFile::ReadGroup),
           QFile::Permissions());

  // The next start serves at once, with no problem said of zornik.ini; off again, nothing listens.
  Running again(folder);
  QVERIFY(again.program.Alerts()->SettingsProblem().isEmpty());
  QVERIFY(!Version(port).isEmpty());
  ui::NetworkWindow& window = again.Window();
  QVERIFY(window.NutEnabledBox->isChecked());
  QCOMPARE(window.PasswordBox(0)->text(), QStringLiteral("secret"));
  window.NutEnabledBox->setChecked(false);
  window.ApplyButton->click();
  QVERIFY(window.isVisible());
  QVERIFY(Version(port).isEmpty());
  QCOMPARE(app::LoadAlertSettings(folder.Ini, app::WindowAlertFileOptions())
               .Settings.DelayMs[AlarmIndex("LINK_LOST")],
           std::int64_t{4000});
}

void TestNetwork::portHeldElsewhereIsSaid() {
  Folder folder;
  QTcpServer holder;
  QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
  Running running(folder);
  ui::NetworkWindow& window = running.Window();
  QVERIFY(window.StatusLabel->isHidden());
  window.NutEnabledBox->setChecked(true);
  window.NutListenEdit->setText(QStringLiteral("127.0.0.1"));
  window.NutPortEdit->setText(QString::number(holder.serverPort()));
  window.ApplyButton->click();
  QVERIFY(window.ProblemLabel->isHidden());  // saved
  QVERIFY(!window.StatusLabel->isHidden());
  QVERIFY(window.StatusLabel->text().contains(QString::fromUtf8("не запущен")));
  QCOMPARE(running.program.Form1().statusBar()->currentMessage(), window.StatusLabel->text());
  // Once the port is free, applying again serves.
  const quint16 port = holder.serverPort();
  holder.close();
  window.ApplyButton->click();
  QVERIFY(window.StatusLabel->isHidden());
  QVERIFY(!Version(port).isEmpty());
}

}  // namespace
}  // namespace zornik::test

QTEST_MAIN(zornik::test::TestNetwork)
#include "network_test.moc"
