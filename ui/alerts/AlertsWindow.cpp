#include "ui/alerts/AlertsWindow.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/alerts/Alerts.h"

namespace zornik::ui {

namespace {

QDoubleSpinBox* SecondsBox(QWidget* parent, std::int64_t maxMs) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(0.0, static_cast<double>(maxMs) / 1000.0);
  box->setDecimals(2);
  box->setSuffix(QString::fromUtf8(" с"));
  return box;
}

// Whole units from 0 to `max`; 0 shown as `zero` when one is given.
QSpinBox* CountBox(QWidget* parent, int max, const char* suffix, const char* zero = nullptr) {
  auto* box = new QSpinBox(parent);
  box->setRange(0, max);
  box->setSuffix(QString::fromUtf8(suffix));
  if (zero != nullptr) {
    box->setSpecialValueText(QString::fromUtf8(zero));
  }
  return box;
}

int WholeSeconds(std::int64_t ms) {
  return static_cast<int>(std::llround(static_cast<double>(ms) / 1000.0));
}

std::int64_t Ms(double seconds) {
  return std::llround(seconds * 1000.0);
}

// One argument per line, as typed: spaces and quotes are the argument's own; the empty lines at
// the end are none.
std::vector<std::string> Lines(const QPlainTextEdit* edit) {
  QStringList lines = edit->toPlainText().split(QLatin1Char('\n'));
  while (!lines.isEmpty() && lines.back().isEmpty()) {
    lines.removeLast();
  }
  std::vector<std::string> out;
  for (const QString& line : lines) {
    out.push_back(line.toStdString());
  }
  return out;
}

void SetLines(QPlainTextEdit* edit, const std::vector<std::string>& lines) {
  QStringList all;
  for (const std::string& line : lines) {
    all << QString::fromStdString(line);
  }
  edit->setPlainText(all.join(QLatin1Char('\n')));
}

}  // namespace

AlertsWindow::AlertsWindow(AlertKeeper& keeper, QWidget* parent)
    : QDialog(parent), keeper_(keeper) {
  setObjectName(QStringLiteral("AlertsWindow"));
  setWindowTitle(QString::fromUtf8("Оповещения"));
  Confirm = [this](const QString& program) {
    return QMessageBox::question(
               this, QString::fromUtf8("Проверить"),
               QString::fromUtf8("Запустить программу %1?\nОна будет действительно запущена, "
                                 "с тестовым событием TEST.")
                   .arg(QDir::toNativeSeparators(program))) == QMessageBox::Yes;
  };
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  auto* layout = new QVBoxLayout(page);
  scroll->setWidget(page);
  outer->addWidget(scroll, 1);

  auto* notices = new QGroupBox(QString::fromUtf8("Уведомления на рабочем столе"), page);
  auto* grid = new QGridLayout(notices);
  grid->addWidget(new QLabel(QString::fromUtf8("Задержка"), notices), 0, 1);
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    const int row = static_cast<int>(i) + 1;
    NoticeBoxes[i] = new QCheckBox(QString::fromUtf8(kAlarms[i].RaisedTitle), notices);
    NoticeBoxes[i]->setObjectName(QString::fromLatin1(kAlarms[i].Raised));
    DelayBoxes[i] = SecondsBox(notices, kMaxDelayMs);
    grid->addWidget(NoticeBoxes[i], row, 0);
    grid->addWidget(DelayBoxes[i], row, 1);
  }
  const int repeatRow = static_cast<int>(kAlarmCount) + 1;
  grid->addWidget(new QLabel(QString::fromUtf8("Повтор уведомления о работе от АКБ"), notices),
                  repeatRow, 0);
  RepeatBox = CountBox(notices, static_cast<int>(kMaxLimitMs / 60'000), " мин", "нет");
  grid->addWidget(RepeatBox, repeatRow, 1);
  layout->addWidget(notices);

  auto* commands = new QGroupBox(QString::fromUtf8("Команды"), page);
  auto* c = new QVBoxLayout(commands);
  CommandTable = new QTableWidget(0, kColumns, commands);
  CommandTable->setHorizontalHeaderLabels(
      {QString::fromUtf8("Событие"), QString::fromUtf8("Программа"),
       QString::fromUtf8("Аргументы (по одному в строке)"), QString::fromUtf8("Задержка"),
       QString::fromUtf8("Предел")});
  CommandTable->horizontalHeader()->setSectionResizeMode(kProgram, QHeaderView::Stretch);
  CommandTable->horizontalHeader()->setSectionResizeMode(kArguments, QHeaderView::Stretch);
  CommandTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  CommandTable->setSelectionMode(QAbstractItemView::SingleSelection);
  CommandTable->setMinimumHeight(CommandTable->fontMetrics().lineSpacing() * 8);
  c->addWidget(CommandTable);
  auto* rowButtons = new QHBoxLayout;
  AddButton = new QPushButton(QString::fromUtf8("Добавить"), commands);
  RemoveButton = new QPushButton(QString::fromUtf8("Удалить"), commands);
  BrowseButton = new QPushButton(QString::fromUtf8("Выбрать программу..."), commands);
  TestButton = new QPushButton(QString::fromUtf8("Проверить"), commands);
  for (QPushButton* button : {AddButton, RemoveButton, BrowseButton, TestButton}) {
    rowButtons->addWidget(button);
  }
  rowButtons->addStretch();
  c->addLayout(rowButtons);
  layout->addWidget(commands);

  ShutdownGroup = new QGroupBox(QString::fromUtf8("Выключение компьютера"), page);
  ShutdownGroup->setCheckable(true);
  auto* form = new QFormLayout(ShutdownGroup);
  ShutdownOnBatteryBox = CountBox(ShutdownGroup, WholeSeconds(kMaxLimitMs), " с", "нет");
  form->addRow(QString::fromUtf8("Работа от АКБ дольше"), ShutdownOnBatteryBox);
  ShutdownLowBox =
      new QCheckBox(QString::fromUtf8("АКБ разряжена (при работе от АКБ)"), ShutdownGroup);
  form->addRow(QString(), ShutdownLowBox);
  ShutdownChargeBox = CountBox(ShutdownGroup, 100, " %", "нет");
  form->addRow(QString::fromUtf8("Заряд ниже"), ShutdownChargeBox);
  ShutdownLinkBox = CountBox(ShutdownGroup, WholeSeconds(kMaxLimitMs), " с", "нет");
  form->addRow(QString::fromUtf8("Нет связи при работе от АКБ дольше"), ShutdownLinkBox);
  ShutdownUnitsEdit = new QLineEdit(ShutdownGroup);
  ShutdownUnitsEdit->setPlaceholderText(QString::fromUtf8("пусто: выбранное устройство"));
  ShutdownUnitsEdit->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9, ]*")), ShutdownUnitsEdit));
  form->addRow(QString::fromUtf8("Устройства (адреса через запятую)"), ShutdownUnitsEdit);
  CountdownBox = CountBox(ShutdownGroup, WholeSeconds(kMaxLimitMs), " с");
  form->addRow(QString::fromUtf8("Отсчёт до выключения"), CountdownBox);
  ShutdownProgramEdit = new QLineEdit(ShutdownGroup);
  ShutdownProgramEdit->setPlaceholderText(
      QString::fromUtf8("пусто: выключение средствами системы"));
  form->addRow(QString::fromUtf8("Программа"), ShutdownProgramEdit);
  ShutdownArgumentsEdit = new QPlainTextEdit(ShutdownGroup);
  ShutdownArgumentsEdit->setMaximumHeight(ShutdownArgumentsEdit->fontMetrics().lineSpacing() * 4);
  form->addRow(QString::fromUtf8("Аргументы\n(по одному в строке)"), ShutdownArgumentsEdit);
  RearmBox = CountBox(ShutdownGroup, 100, " %");
  RearmBox->setToolTip(QString::fromUtf8(
      "После запуска программы заряд АКБ учитывается, только когда он хоть раз был не ниже этого"));
  form->addRow(QString::fromUtf8("Заряд для повторной готовности"), RearmBox);
  layout->addWidget(ShutdownGroup);
  layout->addStretch();

  ProblemLabel = new QLabel(this);
  ProblemLabel->setWordWrap(true);
  ProblemLabel->hide();
  outer->addWidget(ProblemLabel);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  SaveButton = new QPushButton(QString::fromUtf8("Сохранить"), this);
  CloseButton = new QPushButton(QString::fromUtf8("Закрыть"), this);
  buttons->addWidget(SaveButton);
  buttons->addWidget(CloseButton);
  outer->addLayout(buttons);

  connect(AddButton, &QPushButton::clicked, this, [this] {
    if (CommandTable->rowCount() >= static_cast<int>(kMaxCommands)) {
      Problem(QString::fromUtf8("Не больше %1 команд").arg(kMaxCommands));
      return;
    }
    CommandTable->setCurrentCell(AddRow(CommandSetting{kAlarms[0].Raised, {}, {}, 0, 30'000}),
                                 kProgram);
  });
  connect(RemoveButton, &QPushButton::clicked, this, [this] {
    if (const int row = CommandTable->currentRow(); row >= 0) {
      CommandTable->removeRow(row);
    }
  });
  connect(BrowseButton, &QPushButton::clicked, this, [this] {
    const int row = CommandTable->currentRow();
    if (row < 0) {
      Problem(QString::fromUtf8("Выберите строку команды"));
      return;
    }
    const QString file =
        QFileDialog::getOpenFileName(this, QString::fromUtf8("Программа"), ProgramBox(row)->text());
    if (!file.isEmpty()) {
      ProgramBox(row)->setText(QDir::toNativeSeparators(file));
    }
  });
  connect(TestButton, &QPushButton::clicked, this, [this] { TestRow(); });
  connect(SaveButton, &QPushButton::clicked, this, [this] {
    if (Save()) {
      hide();
    }
  });
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
  resize(760, 640);
}

int AlertsWindow::AddRow(const CommandSetting& setting) {
  const int row = CommandTable->rowCount();
  CommandTable->insertRow(row);
  auto* event = new QComboBox(CommandTable);
  for (const AlarmInfo& alarm : kAlarms) {
    for (const auto& [name, title] : {std::pair{alarm.Raised, alarm.RaisedTitle},
                                      std::pair{alarm.Cleared, alarm.ClearedTitle}}) {
      event->addItem(QString::fromUtf8(title), QString::fromLatin1(name));
      event->setItemData(event->count() - 1, QString::fromLatin1(name), Qt::ToolTipRole);
    }
  }
  event->setCurrentIndex(std::max(0, event->findData(QString::fromStdString(setting.Event))));
  auto* program = new QLineEdit(QString::fromStdString(setting.Program), CommandTable);
  auto* arguments = new QPlainTextEdit(CommandTable);
  SetLines(arguments, setting.Arguments);
  auto* delay = SecondsBox(CommandTable, kMaxDelayMs);
  delay->setValue(static_cast<double>(setting.DelayMs) / 1000.0);
  auto* limit = SecondsBox(CommandTable, kMaxLimitMs);
  limit->setSpecialValueText(QString::fromUtf8("нет"));
  limit->setValue(static_cast<double>(setting.LimitMs) / 1000.0);
  const std::array<QWidget*, kColumns> cells{event, program, arguments, delay, limit};
  for (int column = 0; column < kColumns; ++column) {
    CommandTable->setCellWidget(row, column, cells[static_cast<std::size_t>(column)]);
    cells[static_cast<std::size_t>(column)]->installEventFilter(this);
  }
  CommandTable->setRowHeight(row, arguments->fontMetrics().lineSpacing() * 3 + 8);
  return row;
}

// A click into a row's editor makes it the current row.
bool AlertsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    for (int row = 0; row < CommandTable->rowCount(); ++row) {
      for (int column = 0; column < kColumns; ++column) {
        if (CommandTable->cellWidget(row, column) == watched) {
          CommandTable->setCurrentCell(row, column);
        }
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

QComboBox* AlertsWindow::EventBox(int row) const {
  return qobject_cast<QComboBox*>(CommandTable->cellWidget(row, kEvent));
}
QLineEdit* AlertsWindow::ProgramBox(int row) const {
  return qobject_cast<QLineEdit*>(CommandTable->cellWidget(row, kProgram));
}
QPlainTextEdit* AlertsWindow::ArgumentsBox(int row) const {
  return qobject_cast<QPlainTextEdit*>(CommandTable->cellWidget(row, kArguments));
}
QDoubleSpinBox* AlertsWindow::RowDelayBox(int row) const {
  return qobject_cast<QDoubleSpinBox*>(CommandTable->cellWidget(row, kDelay));
}
QDoubleSpinBox* AlertsWindow::LimitBox(int row) const {
  return qobject_cast<QDoubleSpinBox*>(CommandTable->cellWidget(row, kLimit));
}

void AlertsWindow::Problem(const QString& text) {
  ProblemLabel->setText(text);
  ProblemLabel->setVisible(!text.isEmpty());
}

void AlertsWindow::TestRow() {
  const int row = CommandTable->currentRow();
  const QString program = row >= 0 ? ProgramBox(row)->text().trimmed() : QString();
  if (program.isEmpty()) {
    Problem(QString::fromUtf8("Программа не выбрана: проверять нечего"));
    return;
  }
  if (!Confirm(program)) {
    return;
  }
  keeper_.Test(program.toStdString(), Lines(ArgumentsBox(row)));
}

void AlertsWindow::ShowWindow() {
  Show(keeper_.Settings());
  Problem(keeper_.SettingsProblem());
  show();
  raise();
  activateWindow();
}

void AlertsWindow::Show(const AlertSettings& s) {
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    NoticeBoxes[i]->setChecked(s.Notice[i]);
    DelayBoxes[i]->setValue(static_cast<double>(s.DelayMs[i]) / 1000.0);
  }
  RepeatBox->setValue(
      static_cast<int>(std::llround(static_cast<double>(s.RepeatOnBatteryMs) / 60'000.0)));
  CommandTable->setRowCount(0);
  for (const CommandSetting& row : s.Commands) {
    AddRow(row);
  }
  const ShutdownSettings& d = s.Shutdown;
  ShutdownGroup->setChecked(d.Enabled);
  ShutdownOnBatteryBox->setValue(WholeSeconds(d.OnBatteryMs));
  ShutdownLowBox->setChecked(d.OnBatteryLow);
  ShutdownChargeBox->setValue(d.BelowChargePct);
  ShutdownLinkBox->setValue(WholeSeconds(d.LinkLostMs));
  CountdownBox->setValue(WholeSeconds(d.CountdownMs));
  QStringList units;
  for (const std::uint8_t unit : d.Units) {
    units << QString::number(unit);
  }
  ShutdownUnitsEdit->setText(units.join(QStringLiteral(", ")));
  ShutdownProgramEdit->setText(QString::fromStdString(d.Program));
  SetLines(ShutdownArgumentsEdit, d.Arguments);
  RearmBox->setValue(d.RearmChargePct);
}

AlertSettings AlertsWindow::Edited() const {
  AlertSettings s;
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    s.Notice[i] = NoticeBoxes[i]->isChecked();
    s.DelayMs[i] = Ms(DelayBoxes[i]->value());
  }
  s.RepeatOnBatteryMs = std::int64_t{RepeatBox->value()} * 60'000;
  for (int row = 0; row < CommandTable->rowCount(); ++row) {
    s.Commands.push_back(CommandSetting{EventBox(row)->currentData().toString().toStdString(),
                                        ProgramBox(row)->text().trimmed().toStdString(),
                                        Lines(ArgumentsBox(row)), Ms(RowDelayBox(row)->value()),
                                        Ms(LimitBox(row)->value())});
  }
  ShutdownSettings& d = s.Shutdown;
  d.Enabled = ShutdownGroup->isChecked();
  d.OnBatteryMs = std::int64_t{ShutdownOnBatteryBox->value()} * 1000;
  d.OnBatteryLow = ShutdownLowBox->isChecked();
  d.BelowChargePct = ShutdownChargeBox->value();
  d.LinkLostMs = std::int64_t{ShutdownLinkBox->value()} * 1000;
  d.CountdownMs = std::int64_t{CountdownBox->value()} * 1000;
  // Addresses 1 to 247, each once; anything else typed is left out.
  for (const QString& item : ShutdownUnitsEdit->text().split(u',', Qt::SkipEmptyParts)) {
    const int address = item.trimmed().toInt();
    if (address >= 1 && address <= 247 &&
        std::find(d.Units.begin(), d.Units.end(), address) == d.Units.end()) {
      d.Units.push_back(static_cast<std::uint8_t>(address));
    }
  }
  d.Program = ShutdownProgramEdit->text().trimmed().toStdString();
  d.Arguments = Lines(ShutdownArgumentsEdit);
  d.RearmChargePct = RearmBox->value();
  return s;
}

bool AlertsWindow::Save() {
  const AlertSettings edited = Edited();
  QStringList problems;
  for (std::size_t row = 0; row < edited.Commands.size(); ++row) {
    if (edited.Commands[row].Program.empty()) {
      problems << QString::fromUtf8("строка %1: программа не выбрана").arg(row + 1);
    }
  }
  problems << keeper_.ProgramProblems(edited);
  if (!problems.isEmpty()) {
    Problem(QString::fromUtf8("Не сохранено: ") + problems.join(QStringLiteral("; ")));
    return false;
  }
  QString error;
  if (!keeper_.Apply(edited, error)) {
    Problem(QString::fromUtf8("Настройки действуют до выхода из программы, но не сохранены: ") +
            error);
    return false;
  }
  Problem({});
  return true;
}

}  // namespace zornik::ui
