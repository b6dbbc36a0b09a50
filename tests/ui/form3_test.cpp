// The settings window against real "config.ini" files in a temporary directory: loading, the
// four ways out, and a new baud rate reaching an open port at once.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

#include "tests/ui/LookTestMain.h"
#include "tests/ui/UiFakes.h"
#include "ui/Unit3.h"

namespace zornik::test {

class TestForm3 : public QObject {
  Q_OBJECT

 private:
  struct Rig {
    explicit Rig(std::filesystem::path path) : configPath(std::move(path)) {}
    std::filesystem::path configPath;
    LinkFlags flags;
    PortSettings settings;
    RecordingDialogs dialogs;
    Log log;
    FakePort port{log};
    std::unique_ptr<PortSettingsFile> file;
    std::unique_ptr<ui::TForm3> form;

    ui::TForm3& Open() {
      file = std::make_unique<PortSettingsFile>(
          PortSettingsParts{settings, port, flags, dialogs, configPath});
      form = std::make_unique<ui::TForm3>(ui::TForm3::Parts{*file, dialogs});
      return *form;
    }
  };

  QTemporaryDir dir_;
  std::filesystem::path configPath() const {
    return std::filesystem::path(dir_.path().toStdString()) / kConfigFileName;
  }
  void WriteConfig(const QByteArray& text) {
    QFile file(QString::fromStdString(configPath().string()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
  }
  QByteArray ReadConfig() {
    QFile file(QString::fromStdString(configPath().string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  // Opens the window the way "Настройки..." does.
  static void Show(ui::TForm3& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    std::filesystem::remove_all(configPath());
  }

  void windowAndControls();
  void loadsTheFileAtCreation_data();
  void loadsTheFileAtCreation();
  void missingFileAtCreation();
  void saveWritesAndShowsTheValuesInUse_data();
  void saveWritesAndShowsTheValuesInUse();
  void typedTextCountsAsTheItemItNames();
  void quitButtonDiscardsTheChoice();
  void closeBoxDiscardsTheChoice();
  void failedSaveKeepsTheWindowAndTheChoice_data();
  void failedSaveKeepsTheWindowAndTheChoice();
  void newBaudRateReachesTheOpenPortAtOnce();
};

void TestForm3::windowAndControls() {
  WriteConfig("3\r\n1\r\n");
  Rig rig(configPath());
  ui::TForm3& form = rig.Open();
  QVERIFY(!form.isVisible());  // hidden at start
  QCOMPARE(form.windowTitle(), QString::fromUtf8("Настройки"));
  QCOMPARE(form.size(), QSize(233, 169));
  QCOMPARE(form.minimumSize(), form.maximumSize());
  QCOMPARE(form.pos(), QPoint(489, 328));
  const Qt::WindowFlags flags = form.windowFlags();
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

  struct Row {
    QWidget* widget;
    const char* name;
    QRect geometry;
    const char* text;
  };
  const Row rows[] = {
      {form.Label1, "Label1", {16, 16, 28, 13}, "Порт:"},
      {form.Label2, "Label2", {112, 16, 51, 13}, "Скорость:"},
      {form.ComboBox1, "ComboBox1", {16, 32, 81, 21}, "COM4"},
      {form.ComboBox2, "ComboBox2", {112, 32, 89, 21}, "9600"},
      {form.Button1, "Button1", {16, 104, 75, 25}, "Сохранить"},
      {form.Button2, "Button2", {112, 104, 75, 25}, "Выйти"},
  };
  for (const Row& row : rows) {
    QCOMPARE(row.widget->objectName(), QString::fromLatin1(row.name));
    QCOMPARE(row.widget->parentWidget(), &form);
    QCOMPARE(row.widget->geometry(), row.geometry);
    const QString text = row.widget->property("text").isValid()
                             ? row.widget->property("text").toString()
                             : row.widget->property("currentText").toString();
    QCOMPARE(text, QString::fromUtf8(row.text));
  }
  QCOMPARE(form.ComboBox1->count(), 255);
  QCOMPARE(form.ComboBox1->itemText(0), QStringLiteral("COM1"));
  QCOMPARE(form.ComboBox1->itemText(254), QStringLiteral("COM255"));
  QVERIFY(form.ComboBox1->isEditable());
  QCOMPARE(form.ComboBox2->count(), 4);
  const char* rates[] = {"4800", "9600", "14400", "19200"};
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(form.ComboBox2->itemText(i), QString::fromLatin1(rates[i]));
  }
  QVERIFY(form.ComboBox2->isEditable());
}

void TestForm3::loadsTheFileAtCreation_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<int>("port");
  QTest::addColumn<int>("baud");
  QTest::addColumn<QString>("portText");
  QTest::addColumn<QString>("baudText");
  QTest::newRow("3 and 1") << QByteArray("3\r\n1\r\n") << 3 << 1 << "COM4"
                           << "9600";
  QTest::newRow("only 5") << QByteArray("5") << 5 << 0 << "COM6"
                          << "4800";
  QTest::newRow("empty") << QByteArray() << 0 << 0 << "COM1"
                         << "4800";
  QTest::newRow("text first") << QByteArray("COM2\r\n") << 0 << 0 << "COM1"
                              << "4800";
  QTest::newRow("2 and 3 on one line") << QByteArray("2 3") << 2 << 3 << "COM3"
                                       << "19200";
  QTest::newRow("300 and 7: no selection") << QByteArray("300\r\n7\r\n") << 300 << 7 << ""
                                           << "";
  QTest::newRow("-1 and -1: no selection") << QByteArray("-1\r\n-1\r\n") << -1 << -1 << ""
                                           << "";
  QTest::newRow("254 is COM255") << QByteArray("254\n2\n") << 254 << 2 << "COM255"
                                 << "14400";
}

void TestForm3::loadsTheFileAtCreation() {
  QFETCH(QByteArray, file);
  QFETCH(int, port);
  QFETCH(int, baud);
  QFETCH(QString, portText);
  QFETCH(QString, baudText);
  WriteConfig(file);
  Rig rig(configPath());
  ui::TForm3& form = rig.Open();
  QCOMPARE(rig.settings.PortIndex, port);
  QCOMPARE(rig.settings.BaudIndex, baud);
  QCOMPARE(form.ComboBox1->currentText(), portText);
  QCOMPARE(form.ComboBox2->currentText(), baudText);
  QCOMPARE(ui::TForm3::SelectedIndex(*form.ComboBox1), portText.isEmpty() ? -1 : port);
  QVERIFY(rig.dialogs.messages.empty());
  QVERIFY(rig.port.baudRates.empty());  // no port open
}

// Without "config.ini" the message comes while the window is created, and the program goes on
// with COM1 and 4800 baud and both boxes empty.
void TestForm3::missingFileAtCreation() {
  Rig rig(configPath());
  ui::TForm3& form = rig.Open();
  QCOMPARE(rig.dialogs.messages, std::vector<std::string>{kMessageConfigAccess});
  QCOMPARE(rig.settings.PortIndex, 0);
  QCOMPARE(rig.settings.BaudIndex, 0);
  QCOMPARE(ui::TForm3::SelectedIndex(*form.ComboBox1), -1);
  QCOMPARE(ui::TForm3::SelectedIndex(*form.ComboBox2), -1);
  QCOMPARE(form.ComboBox1->currentText(), QString());
  // Every later reload shows it again, until a save has created the file.
  Show(form);
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  QCOMPARE(rig.dialogs.messages.size(), size_t{2});
  Show(form);
  form.ComboBox1->setCurrentIndex(0);
  form.ComboBox2->setCurrentIndex(0);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(rig.dialogs.messages.size(), size_t{2});
  QCOMPARE(ReadConfig(), QByteArray("0\r\n0\r\n"));
}

// A save writes the file whole, hides the window and shows the values in use: a box left blank
// keeps the value in use (the file never gets -1 from a save), and lines added by hand go.
void TestForm3::saveWritesAndShowsTheValuesInUse_data() {
  QTest::addColumn<QByteArray>("before");
  QTest::addColumn<int>("port");  // the item chosen; -1 leaves the box blank
  QTest::addColumn<int>("baud");
  QTest::addColumn<QByteArray>("after");
  QTest::addColumn<QString>("portText");
  QTest::addColumn<QString>("baudText");
  QTest::newRow("both chosen") << QByteArray("0\r\n0\r\n") << 3 << 1 << QByteArray("3\r\n1\r\n")
                               << "COM4"
                               << "9600";
  QTest::newRow("rate left blank")
      << QByteArray("3\r\n1\r\n") << 5 << -1 << QByteArray("5\r\n1\r\n") << "COM6"
      << "9600";
  QTest::newRow("lines added by hand")
      << QByteArray("12\r\n3\r\n# a note added by hand\r\nand more\r\n") << 12 << 3
      << QByteArray("12\r\n3\r\n") << "COM13"
      << "19200";
}

void TestForm3::saveWritesAndShowsTheValuesInUse() {
  QFETCH(QByteArray, before);
  QFETCH(int, port);
  QFETCH(int, baud);
  QFETCH(QByteArray, after);
  QFETCH(QString, portText);
  QFETCH(QString, baudText);
  WriteConfig(before);
  Rig rig(configPath());
  ui::TForm3& form = rig.Open();
  Show(form);
  ui::TForm3::SetSelectedIndex(*form.ComboBox1, port);
  ui::TForm3::SetSelectedIndex(*form.ComboBox2, baud);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(ReadConfig(), after);
  QVERIFY(!form.isVisible());
  QCOMPARE(form.ComboBox1->currentText(), portText);
  QCOMPARE(form.ComboBox2->currentText(), baudText);
  QCOMPARE(rig.settings.PortIndex, ui::TForm3::SelectedIndex(*form.ComboBox1));
  QCOMPARE(rig.settings.BaudIndex, ui::TForm3::SelectedIndex(*form.ComboBox2));
  QVERIFY(rig.dialogs.messages.empty());
  QVERIFY(rig.port.baudRates.empty());  // no port open: nothing to apply
}

// A typed text selects the item it names; any other text is no selection.
void TestForm3::typedTextCountsAsTheItemItNames() {
  WriteConfig("0\r\n0\r\n");
  Rig rig(configPath());
  ui::TForm3& form = rig.Open();
  Show(form);
  form.ComboBox1->lineEdit()->selectAll();
  QTest::keyClicks(form.ComboBox1->lineEdit(), QStringLiteral("COM7"));
  QCOMPARE(ui::TForm3::SelectedIndex(*form.ComboBox1), 6);
  form.ComboBox2->lineEdit()->selectAll();
  QTest::keyClicks(form.ComboBox2->lineEdit(), QStringLiteral("115200"));
  QCOMPARE(ui::TForm3::SelectedIndex(*form.ComboBox2), -1);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(ReadConfig(), QByteArray("6\r\n0\r\n"));  // no item named: the rate in use
}

void TestForm3::quitButtonDiscardsTheChoice() {
  WriteConfig("3\r\n1\r\n");
  Rig rig(configPath());
  ui::TForm3& form = rig.Open();
  Show(form);
  form.ComboBox1->setCurrentIndex(9);
  form.ComboBox2->setCurrentIndex(3);
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  QVERIFY(!form.isVisible());
  QCOMPARE(ReadConfig(), QByteArray("3\r\n1\r\n"));  // nothing written
  QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("COM4"));
  QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("9600"));
  QCOMPARE(rig.settings.PortIndex, 3);
  QVERIFY(rig.dialogs.messages.empty());
}

void TestForm3::closeBoxDiscardsTheChoice() {
  WriteConfig("3\r\n1\r\n");
  Rig rig(configPath());
  ui::TForm3& form = rig.Open();
  Show(form);
  form.ComboBox1->setCurrentIndex(9);
  // The file changed meanwhile (by hand): closing loads it again.
  WriteConfig("4\r\n2\r\n");
  QVERIFY(form.close());
  QVERIFY(!form.isVisible());
  QCOMPARE(ReadConfig(), QByteArray("4\r\n2\r\n"));
  QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("COM5"));
  QCOMPARE(rig.settings.PortIndex, 4);
  QCOMPARE(rig.settings.BaudIndex, 2);
  // The window can be shown again (closing hid it, it did not go away).
  Show(form);
  QVERIFY(form.isVisible());
}

// A save that fails (here "config.ini" is a folder, or in /proc, where nobody can create a file:
// both hold for the superuser these tests may run as; the other ways a save fails are the file's
// own tests): the message, the window open with the operator's choice, the settings in use and
// the file system unchanged.
void TestForm3::failedSaveKeepsTheWindowAndTheChoice_data() {
  QTest::addColumn<bool>("inProc");
  QTest::newRow("config.ini is a folder") << false;
  QTest::newRow("in /proc") << true;
}

void TestForm3::failedSaveKeepsTheWindowAndTheChoice() {
  QFETCH(bool, inProc);
  WriteConfig("3\r\n1\r\n");
  Rig rig(inProc ? std::filesystem::path("/proc") / kConfigFileName : configPath());
  ui::TForm3& form = rig.Open();
  const PortSettings inUse = rig.settings;
  if (!inProc) {
    std::filesystem::remove(configPath());
    std::filesystem::create_directory(configPath());
  }
  const std::size_t messagesBefore = rig.dialogs.messages.size();  // /proc: no file to load
  Show(form);
  form.ComboBox1->setCurrentIndex(7);
  form.ComboBox2->setCurrentIndex(3);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(rig.dialogs.messages.size(), messagesBefore + 1);
  QCOMPARE(rig.dialogs.messages.back(), std::string(kMessageConfigAccess));
  QVERIFY(form.isVisible());
  QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("COM8"));
  QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("19200"));
  QCOMPARE(rig.settings.PortIndex, inUse.PortIndex);
  QCOMPARE(rig.settings.BaudIndex, inUse.BaudIndex);
  QVERIFY(inProc || std::filesystem::is_directory(configPath()));
  QVERIFY(!std::filesystem::exists(std::filesystem::path("/proc") / kConfigFileName));
  QVERIFY(rig.port.baudRates.empty());
}

// With the port open, a saved baud rate goes to the port at once, and so does the saved rate on
// "Выйти" and on the close box; a new port number does not (it is used at the next start).
void TestForm3::newBaudRateReachesTheOpenPortAtOnce() {
  WriteConfig("0\r\n1\r\n");
  Rig rig(configPath());
  ui::TForm3& form = rig.Open();
  rig.flags.PortOpen.store(true);
  Show(form);
  form.ComboBox1->setCurrentIndex(4);
  form.ComboBox2->setCurrentIndex(3);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(rig.port.baudRates, std::vector<int>{3});
  QCOMPARE(rig.log, Log{"baud 3"});  // no reopening for the new port number
  QCOMPARE(rig.settings.PortIndex, 4);

  Show(form);
  form.ComboBox2->setCurrentIndex(0);
  QTest::mouseClick(form.Button2, Qt::LeftButton);  // the saved rate again, not the choice
  QCOMPARE(rig.port.baudRates, (std::vector<int>{3, 3}));
  Show(form);
  QVERIFY(form.close());
  QCOMPARE(rig.port.baudRates, (std::vector<int>{3, 3, 3}));
}

}  // namespace zornik::test

ZORNIK_LOOK_TEST_MAIN(zornik::test::TestForm3)

#include "form3_test.moc"
