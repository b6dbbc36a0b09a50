#include "ui/alerts/AlertsWindow.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/alerts/Alerts.h"

namespace zornik::ui {

namespace {

QDoubleSpinBox* DelayBox(QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(0.0, static_cast<double>(kMaxDelayMs) / 1000.0);
  box->setDecimals(1);
  box->setSuffix(QString::fromUtf8(" с"));
  return box;
}

}  // namespace

AlertsWindow::AlertsWindow(AlertKeeper& keeper, QWidget* parent)
    : QDialog(parent), keeper_(keeper) {
  setObjectName(QStringLiteral("AlertsWindow"));
  setWindowTitle(QString::fromUtf8("Оповещения"));
  auto* layout = new QVBoxLayout(this);

  auto* notices = new QGroupBox(QString::fromUtf8("Уведомления на рабочем столе"), this);
  auto* grid = new QGridLayout(notices);
  grid->addWidget(new QLabel(QString::fromUtf8("Задержка"), notices), 0, 1);
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    const int row = static_cast<int>(i) + 1;
    NoticeBoxes[i] = new QCheckBox(QString::fromUtf8(kAlarms[i].RaisedTitle), notices);
    NoticeBoxes[i]->setObjectName(QString::fromLatin1(kAlarms[i].Raised));
    DelayBoxes[i] = DelayBox(notices);
    grid->addWidget(NoticeBoxes[i], row, 0);
    grid->addWidget(DelayBoxes[i], row, 1);
  }
  layout->addWidget(notices);

  auto* command = new QGroupBox(QString::fromUtf8("Команда"), this);
  auto* c = new QGridLayout(command);
  c->addWidget(new QLabel(QString::fromUtf8("Программа"), command), 0, 0);
  ProgramEdit = new QLineEdit(command);
  BrowseButton = new QPushButton(QString::fromUtf8("Выбрать..."), command);
  auto* programRow = new QHBoxLayout;
  programRow->addWidget(ProgramEdit);
  programRow->addWidget(BrowseButton);
  c->addLayout(programRow, 0, 1, 1, 2);
  c->addWidget(new QLabel(QString::fromUtf8("Аргументы\n(по одному в строке)"), command), 1, 0);
  ArgumentsEdit = new QPlainTextEdit(command);
  ArgumentsEdit->setMaximumHeight(ArgumentsEdit->fontMetrics().lineSpacing() * 5);
  c->addWidget(ArgumentsEdit, 1, 1, 1, 2);
  c->addWidget(new QLabel(QString::fromUtf8("События"), command), 2, 0, Qt::AlignTop);
  auto* events = new QGridLayout;
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    for (int cleared = 0; cleared < 2; ++cleared) {
      const char* name = cleared != 0 ? kAlarms[i].Cleared : kAlarms[i].Raised;
      auto* box = new QCheckBox(
          QString::fromUtf8(cleared != 0 ? kAlarms[i].ClearedTitle : kAlarms[i].RaisedTitle),
          command);
      box->setToolTip(QString::fromLatin1(name));
      events->addWidget(box, static_cast<int>(i), cleared);
      EventBoxes.emplace_back(name, box);
    }
  }
  c->addLayout(events, 2, 1, 1, 2);
  c->addWidget(new QLabel(QString::fromUtf8("Задержка"), command), 3, 0);
  CommandDelayBox = DelayBox(command);
  c->addWidget(CommandDelayBox, 3, 1);
  TestButton = new QPushButton(QString::fromUtf8("Проверить"), command);
  c->addWidget(TestButton, 3, 2);
  layout->addWidget(command);

  ProblemLabel = new QLabel(this);
  ProblemLabel->setWordWrap(true);
  ProblemLabel->hide();
  layout->addWidget(ProblemLabel);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  SaveButton = new QPushButton(QString::fromUtf8("Сохранить"), this);
  CloseButton = new QPushButton(QString::fromUtf8("Закрыть"), this);
  buttons->addWidget(SaveButton);
  buttons->addWidget(CloseButton);
  layout->addLayout(buttons);

  connect(BrowseButton, &QPushButton::clicked, this, [this] {
    const QString file =
        QFileDialog::getOpenFileName(this, QString::fromUtf8("Программа"), ProgramEdit->text());
    if (!file.isEmpty()) {
      ProgramEdit->setText(QDir::toNativeSeparators(file));
    }
  });
  connect(TestButton, &QPushButton::clicked, this, [this] {
    const std::string program = ProgramEdit->text().trimmed().toStdString();
    if (program.empty()) {
      ProblemLabel->setText(QString::fromUtf8("Программа не выбрана: проверять нечего"));
      ProblemLabel->show();
      return;
    }
    std::vector<std::string> arguments;
    for (const QString& line : ArgumentsEdit->toPlainText().split(QLatin1Char('\n'))) {
      if (!line.isEmpty()) {
        arguments.push_back(line.toStdString());
      }
    }
    keeper_.Test(program, arguments);
  });
  connect(SaveButton, &QPushButton::clicked, this, [this] {
    if (Save()) {
      hide();
    }
  });
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);
}

void AlertsWindow::ShowWindow() {
  Show(keeper_.Settings());
  ProblemLabel->setText(keeper_.SettingsProblem());
  ProblemLabel->setVisible(!keeper_.SettingsProblem().isEmpty());
  show();
  raise();
  activateWindow();
}

void AlertsWindow::Show(const AlertSettings& s) {
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    NoticeBoxes[i]->setChecked(s.Notice[i]);
    DelayBoxes[i]->setValue(static_cast<double>(s.DelayMs[i]) / 1000.0);
  }
  const CommandSetting first = s.Commands.empty() ? CommandSetting{} : s.Commands.front();
  ProgramEdit->setText(QString::fromStdString(first.Program));
  QStringList arguments;
  for (const std::string& a : first.Arguments) {
    arguments << QString::fromStdString(a);
  }
  ArgumentsEdit->setPlainText(arguments.join(QLatin1Char('\n')));
  for (auto& [name, box] : EventBoxes) {
    box->setChecked(std::any_of(s.Commands.begin(), s.Commands.end(),
                                [&name](const CommandSetting& row) { return row.Event == name; }));
  }
  CommandDelayBox->setValue(static_cast<double>(first.DelayMs) / 1000.0);
}

AlertSettings AlertsWindow::Edited() const {
  AlertSettings s;
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    s.Notice[i] = NoticeBoxes[i]->isChecked();
    s.DelayMs[i] = std::llround(DelayBoxes[i]->value() * 1000.0);
  }
  const std::string program = ProgramEdit->text().trimmed().toStdString();
  std::vector<std::string> args;
  // One argument per line, as typed: spaces and quotes are the argument's own.
  QStringList lines = ArgumentsEdit->toPlainText().split(QLatin1Char('\n'));
  while (!lines.isEmpty() && lines.back().isEmpty()) {
    lines.removeLast();
  }
  for (const QString& line : lines) {
    args.push_back(line.toStdString());
  }
  for (const auto& [name, box] : EventBoxes) {
    if (box->isChecked() && !program.empty()) {
      s.Commands.push_back(CommandSetting{name, program, args,
                                          std::llround(CommandDelayBox->value() * 1000.0), 30'000});
    }
  }
  return s;
}

bool AlertsWindow::Save() {
  QString error;
  if (!keeper_.Apply(Edited(), error)) {
    ProblemLabel->setText(QString::fromUtf8("Настройки действуют до выхода из программы, но не "
                                            "сохранены: ") +
                          error);
    ProblemLabel->show();
    return false;
  }
  ProblemLabel->hide();
  return true;
}

}  // namespace zornik::ui
