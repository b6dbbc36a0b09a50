#include "ui/network/NetworkWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "serve/NutLine.h"

namespace zornik::ui {

namespace {

constexpr int kMaxClients = 1024;
constexpr int kMaxWaitSeconds = 600;

QLineEdit* PortEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), edit));
  edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
  return edit;
}

QString AddressesText(const QStringList& addresses) {
  return addresses.join(QStringLiteral(", "));
}

// The addresses typed, or nothing (`problems` says why) when one is not an IP address.
std::optional<QStringList> Addresses(const QString& title, const QString& text,
                                     QStringList& problems) {
  QStringList addresses;
  for (const QString& item : text.split(u',', Qt::SkipEmptyParts)) {
    const QString address = item.trimmed();
    if (address.isEmpty()) {
      continue;
    }
    if (QHostAddress(address).isNull()) {
      problems << QString::fromUtf8("%1: «%2» не IP-адрес").arg(title, address);
      return std::nullopt;
    }
    addresses << address;
  }
  if (addresses.isEmpty()) {
    problems << QString::fromUtf8("%1: нет адреса").arg(title);
    return std::nullopt;
  }
  return addresses;
}

std::optional<std::uint16_t> Port(const QString& title, const QString& text,
                                  QStringList& problems) {
  bool ok = false;
  const int port = text.trimmed().toInt(&ok);
  if (!ok || port < 1 || port > 65535) {
    problems << QString::fromUtf8("%1: порт не от 1 до 65535").arg(title);
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

NetworkWindow::NetworkWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("NetworkWindow"));
  setWindowTitle(QString::fromUtf8("Сеть"));
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  auto* layout = new QVBoxLayout(page);
  scroll->setWidget(page);
  outer->addWidget(scroll, 1);

  NutGroup = new QGroupBox(QString::fromUtf8("Протокол NUT (порт 3493)"), page);
  auto* nut = new QVBoxLayout(NutGroup);
  auto* nutForm = new QFormLayout;
  NutEnabledBox = new QCheckBox(QString::fromUtf8("Включён"), NutGroup);
  nutForm->addRow(QString(), NutEnabledBox);
  NutListenEdit = new QLineEdit(NutGroup);
  NutListenEdit->setPlaceholderText(QStringLiteral("127.0.0.1, ::1"));
  nutForm->addRow(QString::fromUtf8("Адреса (через запятую)"), NutListenEdit);
  NutPortEdit = PortEdit(NutGroup);
  nutForm->addRow(QString::fromUtf8("Порт"), NutPortEdit);
  MaxClientsBox = new QSpinBox(NutGroup);
  MaxClientsBox->setRange(1, kMaxClients);
  nutForm->addRow(QString::fromUtf8("Клиентов не больше"), MaxClientsBox);
  ShutdownWaitBox = new QSpinBox(NutGroup);
  ShutdownWaitBox->setRange(0, kMaxWaitSeconds);
  ShutdownWaitBox->setSuffix(QString::fromUtf8(" с"));
  ShutdownWaitBox->setToolTip(
      QString::fromUtf8("Перед выключением этого компьютера ждать, пока клиенты сети выйдут, "
                        "не дольше этого"));
  nutForm->addRow(QString::fromUtf8("Ожидание клиентов при выключении"), ShutdownWaitBox);
  nut->addLayout(nutForm);
  ClearTextLabel = new QLabel(
      QString::fromUtf8("Протокол доступен не только с этого компьютера: пароли передаются по "
                        "сети открытым текстом"),
      NutGroup);
  ClearTextLabel->setWordWrap(true);
  ClearTextLabel->setStyleSheet(QStringLiteral("color: #b00000"));
  ClearTextLabel->hide();
  nut->addWidget(ClearTextLabel);
  nut->addWidget(new QLabel(QString::fromUtf8("Пользователи"), NutGroup));
  UsersTable = new QTableWidget(0, kColumns, NutGroup);
  UsersTable->setHorizontalHeaderLabels(
      {QString::fromUtf8("Имя"), QString::fromUtf8("Пароль"), QString::fromUtf8("Может FSD")});
  UsersTable->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
  UsersTable->horizontalHeader()->setSectionResizeMode(kPassword, QHeaderView::Stretch);
  UsersTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  UsersTable->setSelectionMode(QAbstractItemView::SingleSelection);
  UsersTable->setMinimumHeight(UsersTable->fontMetrics().lineSpacing() * 6);
  UsersTable->horizontalHeaderItem(kFsd)->setToolTip(
      QString::fromUtf8("Может потребовать выключения (FSD) и быть главным клиентом"));
  nut->addWidget(UsersTable);
  auto* rowButtons = new QHBoxLayout;
  AddUserButton = new QPushButton(QString::fromUtf8("Добавить"), NutGroup);
  RemoveUserButton = new QPushButton(QString::fromUtf8("Удалить"), NutGroup);
  rowButtons->addWidget(AddUserButton);
  rowButtons->addWidget(RemoveUserButton);
  rowButtons->addStretch();
  nut->addLayout(rowButtons);
  layout->addWidget(NutGroup);

  MetricsGroup = new QGroupBox(QString::fromUtf8("Метрики Prometheus"), page);
  auto* metrics = new QFormLayout(MetricsGroup);
  MetricsEnabledBox = new QCheckBox(QString::fromUtf8("Включены"), MetricsGroup);
  metrics->addRow(QString(), MetricsEnabledBox);
  MetricsListenEdit = new QLineEdit(MetricsGroup);
  MetricsListenEdit->setPlaceholderText(QStringLiteral("127.0.0.1"));
  metrics->addRow(QString::fromUtf8("Адреса (через запятую)"), MetricsListenEdit);
  MetricsPortEdit = PortEdit(MetricsGroup);
  metrics->addRow(QString::fromUtf8("Порт"), MetricsPortEdit);
  layout->addWidget(MetricsGroup);
  layout->addStretch();

  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("NetworkStatus"));
  StatusLabel->setWordWrap(true);
  StatusLabel->hide();
  outer->addWidget(StatusLabel);
  ProblemLabel = new QLabel(this);
  ProblemLabel->setWordWrap(true);
  ProblemLabel->hide();
  outer->addWidget(ProblemLabel);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  OkButton = new QPushButton(QStringLiteral("OK"), this);
  CancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
  ApplyButton = new QPushButton(QString::fromUtf8("Применить"), this);
  for (QPushButton* button : {OkButton, CancelButton, ApplyButton}) {
    buttons->addWidget(button);
  }
  outer->addLayout(buttons);

  connect(NutListenEdit, &QLineEdit::textChanged, this, [this] { ShowClearTextWarning(); });
  connect(AddUserButton, &QPushButton::clicked, this, [this] {
    if (UsersTable->rowCount() >= static_cast<int>(app::kMaxNutUsers)) {
      ShowProblem(QString::fromUtf8("Не больше %1 пользователей").arg(app::kMaxNutUsers));
      return;
    }
    const int row = AddUser({});
    UsersTable->setCurrentCell(row, kName);
    NameBox(row)->setFocus();
  });
  connect(RemoveUserButton, &QPushButton::clicked, this, [this] {
    if (const int row = UsersTable->currentRow(); row >= 0) {
      UsersTable->removeRow(row);
    }
  });
  connect(ApplyButton, &QPushButton::clicked, this, [this] { Save(); });
  connect(OkButton, &QPushButton::clicked, this, [this] {
    if (Save()) {
      hide();
    }
  });
  connect(CancelButton, &QPushButton::clicked, this, &QWidget::hide);
  resize(560, 600);
}

int NetworkWindow::AddUser(const NutUser& user) {
  const int row = UsersTable->rowCount();
  UsersTable->insertRow(row);
  auto* name = new QLineEdit(QString::fromStdString(user.Name), UsersTable);
  auto* password = new QLineEdit(QString::fromStdString(user.Password), UsersTable);
  password->setEchoMode(QLineEdit::Password);
  auto* fsd = new QCheckBox(UsersTable);
  fsd->setChecked(user.MayFsd);
  UsersTable->setCellWidget(row, kName, name);
  UsersTable->setCellWidget(row, kPassword, password);
  UsersTable->setCellWidget(row, kFsd, fsd);
  // A click into a row's box makes it the current row (for "Удалить").
  for (QLineEdit* edit : {name, password}) {
    connect(edit, &QLineEdit::cursorPositionChanged, this, [this, edit] {
      for (int r = 0; r < UsersTable->rowCount(); ++r) {
        if (NameBox(r) == edit || PasswordBox(r) == edit) {
          UsersTable->setCurrentCell(r, kName);
        }
      }
    });
  }
  return row;
}

QLineEdit* NetworkWindow::NameBox(int row) const {
  return qobject_cast<QLineEdit*>(UsersTable->cellWidget(row, kName));
}
QLineEdit* NetworkWindow::PasswordBox(int row) const {
  return qobject_cast<QLineEdit*>(UsersTable->cellWidget(row, kPassword));
}
QCheckBox* NetworkWindow::FsdBox(int row) const {
  return qobject_cast<QCheckBox*>(UsersTable->cellWidget(row, kFsd));
}

void NetworkWindow::Show(const app::NutSettings& nut, const app::ServerSettings& metrics) {
  NutEnabledBox->setChecked(nut.Enabled);
  NutListenEdit->setText(AddressesText(nut.Listen));
  NutPortEdit->setText(QString::number(nut.Port));
  MaxClientsBox->setValue(nut.MaxClients);
  ShutdownWaitBox->setValue(
      static_cast<int>(std::llround(static_cast<double>(nut.ShutdownWaitMs) / 1000.0)));
  UsersTable->setRowCount(0);
  for (const NutUser& user : nut.Users) {
    AddUser(user);
  }
  MetricsEnabledBox->setChecked(metrics.Enabled);
  MetricsListenEdit->setText(AddressesText(metrics.Listen));
  MetricsPortEdit->setText(QString::number(metrics.Port));
  ShowClearTextWarning();
}

std::optional<app::NetworkSettings> NetworkWindow::Edited(QStringList& problems) const {
  const QStringList before = problems;
  app::NetworkSettings s;
  const QString nut = QString::fromUtf8("протокол NUT");
  const QString metrics = QString::fromUtf8("метрики");
  s.Nut.Enabled = NutEnabledBox->isChecked();
  s.Nut.Listen = Addresses(nut, NutListenEdit->text(), problems).value_or(QStringList());
  s.Nut.Port = Port(nut, NutPortEdit->text(), problems).value_or(0);
  s.Nut.MaxClients = MaxClientsBox->value();
  s.Nut.ShutdownWaitMs = std::int64_t{ShutdownWaitBox->value()} * 1000;
  for (int row = 0; row < UsersTable->rowCount(); ++row) {
    NutUser user;
    user.Name = NameBox(row)->text().trimmed().toStdString();
    user.Password = PasswordBox(row)->text().toStdString();
    user.MayFsd = FsdBox(row)->isChecked();
    const QString where = QString::fromUtf8("пользователь %1").arg(row + 1);
    if (!IsNutName(user.Name)) {
      problems << QString::fromUtf8("%1: имя не из латинских букв, цифр, '-', '_', '.'").arg(where);
    } else if (std::any_of(s.Nut.Users.begin(), s.Nut.Users.end(),
                           [&user](const NutUser& u) { return u.Name == user.Name; })) {
      problems << QString::fromUtf8("%1: имя повторяется").arg(where);
    }
    if (user.Password.empty()) {
      problems << QString::fromUtf8("%1: пароль пустой").arg(where);
    }
    s.Nut.Users.push_back(std::move(user));
  }
  s.Metrics.Enabled = MetricsEnabledBox->isChecked();
  s.Metrics.Listen =
      Addresses(metrics, MetricsListenEdit->text(), problems).value_or(QStringList());
  s.Metrics.Port = Port(metrics, MetricsPortEdit->text(), problems).value_or(0);
  if (problems.size() != before.size()) {
    return std::nullopt;
  }
  return s;
}

bool NetworkWindow::Save() {
  QStringList problems;
  const std::optional<app::NetworkSettings> edited = Edited(problems);
  if (!edited) {
    ShowProblem(QString::fromUtf8("Не сохранено: ") + problems.join(QStringLiteral("; ")));
    return false;
  }
  QString error;
  if (Saver && !Saver(edited->Nut, edited->Metrics, error)) {
    ShowProblem(QString::fromUtf8("Настройки действуют до выхода из программы, но не сохранены: ") +
                error);
    return false;
  }
  ShowProblem({});
  return true;
}

void NetworkWindow::ShowStatus(const QString& text) {
  StatusLabel->setText(text);
  StatusLabel->setVisible(!text.isEmpty());
}

void NetworkWindow::ShowProblem(const QString& text) {
  ProblemLabel->setText(text);
  ProblemLabel->setVisible(!text.isEmpty());
}

void NetworkWindow::ShowClearTextWarning() {
  bool beyond = false;
  for (const QString& item : NutListenEdit->text().split(u',', Qt::SkipEmptyParts)) {
    const QHostAddress address(item.trimmed());
    beyond = beyond || (!address.isNull() && !address.isLoopback());
  }
  ClearTextLabel->setVisible(beyond);
}

}  // namespace zornik::ui
