#include "ui/overview/OverviewWindow.h"

#include "recording/WatchedUnits.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "journal/EventNames.h"
#include "ui/alerts/Alerts.h"

namespace zornik::ui {

namespace {

// Each item's sort key (a string in the name column, a number elsewhere) and its unit's address.
constexpr int kSortRole = Qt::UserRole;
constexpr int kAddressRole = Qt::UserRole + 1;

// The highest address a unit on the line may have.
constexpr int kMaxAddress = 247;

// Sorted by its key; a tie goes by the address, so equal cells keep the units in address order.
class Cell : public QTableWidgetItem {
 public:
  bool operator<(const QTableWidgetItem& other) const override {
    const QVariant a = data(kSortRole);
    const QVariant b = other.data(kSortRole);
    if (a.typeId() == QMetaType::QString) {
      const int c = NaturalCompare(a.toString(), b.toString());
      if (c != 0) {
        return c < 0;
      }
    } else if (a.toDouble() != b.toDouble()) {
      return a.toDouble() < b.toDouble();
    }
    return data(kAddressRole).toInt() < other.data(kAddressRole).toInt();
  }
};

QString Dash() {
  return QString::fromUtf8("—");
}

QString Fixed(float value, int decimals) {
  return QString::fromStdString(FixedText(static_cast<double>(value), decimals));
}

// A reading's sort key: not-a-number goes first, with the cells that show no reading.
double Key(float value) {
  return std::isnan(value) ? -std::numeric_limits<double>::infinity() : static_cast<double>(value);
}

// The age of the last answer: tenths below 10 s, then seconds, minutes, hours (cut, not rounded,
// so that it never shows "60 с").
QString AgeText(std::int64_t ms) {
  ms = std::max<std::int64_t>(ms, 0);
  if (ms < 10'000) {
    return QString::fromUtf8("%1.%2 с").arg(ms / 1000).arg(ms / 100 % 10);
  }
  if (ms < 60'000) {
    return QString::fromUtf8("%1 с").arg(ms / 1000);
  }
  if (ms < 3'600'000) {
    return QString::fromUtf8("%1 мин").arg(ms / 60'000);
  }
  return QString::fromUtf8("%1 ч").arg(ms / 3'600'000);
}

QString StateWord(TrayState state) {
  switch (state) {
    case TrayState::kGood:
      return QString::fromUtf8("норма");
    case TrayState::kOnBattery:
      return QString::fromUtf8("от АКБ");
    case TrayState::kAlarm:
      return QString::fromUtf8("авария");
    case TrayState::kNoLink:
      break;
  }
  return QString::fromUtf8("нет связи");
}

// The text and the key set only when they change: an unchanged cell is not drawn again.
void Show(QTableWidgetItem* item, const QString& text, const QVariant& key) {
  if (item->text() != text) {
    item->setText(text);
  }
  if (item->data(kSortRole) != key) {
    item->setData(kSortRole, key);
  }
}

// A yes/no bit of the status byte: "есть"/"нет" or "да"/"нет", "—" without a reply.
void ShowBit(QTableWidgetItem* item, const std::optional<DeviceState>& readings, std::uint8_t bit,
             const char* yes) {
  if (!readings) {
    Show(item, Dash(), -1);
    return;
  }
  const bool set = (readings->StatusBits & bit) != 0;
  Show(item, set ? QString::fromUtf8(yes) : QString::fromUtf8("нет"), set ? 1 : 0);
}

void ShowReading(QTableWidgetItem* item, std::optional<float> value, int decimals) {
  if (!value) {
    Show(item, Dash(), -std::numeric_limits<double>::infinity());
    return;
  }
  Show(item, Fixed(*value, decimals), Key(*value));
}

// A unit the user just added: not answered yet.
OverviewRow NewRow(std::uint8_t address) {
  OverviewRow row;
  row.Address = address;
  return row;
}

bool IsDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

}  // namespace

QString CleanUnitName(const QString& name) {
  return QString::fromStdString(zornik::CleanUnitName(name.toStdString()));
}

int NaturalCompare(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Two numbers: the one with more digits (leading zeros aside) is the greater.
      qsizetype aEnd = i;
      while (aEnd < a.size() && IsDigit(a[aEnd])) {
        ++aEnd;
      }
      qsizetype bEnd = j;
      while (bEnd < b.size() && IsDigit(b[bEnd])) {
        ++bEnd;
      }
      while (i + 1 < aEnd && a[i] == u'0') {
        ++i;
      }
      while (j + 1 < bEnd && b[j] == u'0') {
        ++j;
      }
      if (aEnd - i != bEnd - j) {
        return aEnd - i < bEnd - j ? -1 : 1;
      }
      const int c = QStringView(a).sliced(i, aEnd - i).compare(QStringView(b).sliced(j, bEnd - j));
      if (c != 0) {
        return c < 0 ? -1 : 1;
      }
      i = aEnd;
      j = bEnd;
      continue;
    }
    const char16_t x = a[i].toCaseFolded().unicode();
    const char16_t y = b[j].toCaseFolded().unicode();
    if (x != y) {
      return x < y ? -1 : 1;
    }
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) {
    return i < a.size() ? 1 : -1;
  }
  const int c = a.compare(b);  // "стойка" and "Стойка", "02" and "2": still one order
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

OverviewWindow::OverviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("OverviewWindow"));
  setWindowTitle(QString::fromUtf8("Все устройства"));
  resize(960, 400);

  for (const TrayState state :
       {TrayState::kNoLink, TrayState::kGood, TrayState::kOnBattery, TrayState::kAlarm}) {
    QPixmap square(12, 12);
    const QColor colour = StateColor(state);
    square.fill(colour);
    QPainter painter(&square);
    painter.setPen(colour.darker(160));
    painter.drawRect(0, 0, square.width() - 1, square.height() - 1);
    painter.end();
    stateIcons_[static_cast<std::size_t>(state)] = QIcon(square);
  }

  Table = new QTableWidget(0, kColumns, this);
  Table->setObjectName(QStringLiteral("Table"));
  Table->setHorizontalHeaderLabels({QString::fromUtf8("Имя"), QString::fromUtf8("Адрес"),
                                    QString::fromUtf8("Состояние"), QString::fromUtf8("Сеть"),
                                    QString::fromUtf8("От АКБ"), QString::fromUtf8("АКБ, В"),
                                    QString::fromUtf8("Заряд, %"), QString::fromUtf8("Темп., °C"),
                                    QString::fromUtf8("Ток, А"), QString::fromUtf8("Ответ")});
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setWordWrap(false);
  Table->verticalHeader()->hide();
  Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  Table->horizontalHeader()->setStretchLastSection(true);
  Table->setMinimumHeight(fontMetrics().height() * 8);
  const int widths[kColumns] = {180, 60, 110, 55, 65, 70, 75, 80, 70, 70};
  for (int c = 0; c < kColumns; ++c) {
    Table->setColumnWidth(c, widths[c]);
  }
  Table->horizontalHeader()->setSortIndicator(kAddress, Qt::AscendingOrder);
  Table->setSortingEnabled(true);

  WatchFoundButton = new QPushButton(QString::fromUtf8("Наблюдать все найденные"), this);
  WatchFoundButton->setObjectName(QStringLiteral("WatchFoundButton"));
  AddressBox = new QSpinBox(this);
  AddressBox->setObjectName(QStringLiteral("AddressBox"));
  AddressBox->setRange(1, kMaxAddress);
  AddButton = new QPushButton(QString::fromUtf8("Добавить"), this);
  AddButton->setObjectName(QStringLiteral("AddButton"));
  RemoveButton = new QPushButton(QString::fromUtf8("Убрать"), this);
  RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
  NameButton = new QPushButton(QString::fromUtf8("Имя..."), this);
  NameButton->setObjectName(QStringLiteral("NameButton"));
  ResumeBox = new QCheckBox(QString::fromUtf8("продолжать наблюдение при запуске"), this);
  ResumeBox->setObjectName(QStringLiteral("ResumeBox"));

  auto* bar = new QHBoxLayout;
  bar->addWidget(WatchFoundButton);
  bar->addSpacing(12);
  bar->addWidget(new QLabel(QString::fromUtf8("Адрес:"), this));
  bar->addWidget(AddressBox);
  bar->addWidget(AddButton);
  bar->addSpacing(12);
  bar->addWidget(RemoveButton);
  bar->addWidget(NameButton);
  bar->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Table, 1);
  layout->addLayout(bar);
  layout->addWidget(ResumeBox);

  connect(Table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    if (const QTableWidgetItem* item = Table->item(row, kAddress)) {
      emit UnitChosen(static_cast<std::uint8_t>(item->data(kAddressRole).toInt()));
    }
  });
  connect(Table, &QTableWidget::itemSelectionChanged, this, &OverviewWindow::UpdateButtons);
  connect(WatchFoundButton, &QPushButton::clicked, this, &OverviewWindow::WatchFound);
  connect(AddButton, &QPushButton::clicked, this, &OverviewWindow::AddOne);
  connect(RemoveButton, &QPushButton::clicked, this, &OverviewWindow::RemoveSelected);
  connect(NameButton, &QPushButton::clicked, this, &OverviewWindow::AskName);
  connect(ResumeBox, &QCheckBox::clicked, this, &OverviewWindow::ResumeChanged);
  UpdateButtons();
}

template <typename Change>
void OverviewWindow::Unsorted(Change change) {
  Table->setSortingEnabled(false);
  change();
  Table->setSortingEnabled(true);  // sorts by the header's column and order
  UpdateButtons();
}

OverviewWindow::Line& OverviewWindow::AddLine(std::uint8_t address) {
  Line& line = lines_[address];
  const int row = Table->rowCount();
  Table->insertRow(row);
  for (int c = 0; c < kColumns; ++c) {
    auto* item = new Cell;
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setData(kAddressRole, address);
    if (c != kName && c != kState) {
      item->setTextAlignment(c == kMains || c == kOnBattery ? Qt::AlignCenter
                                                            : Qt::AlignRight | Qt::AlignVCenter);
    }
    Table->setItem(row, c, item);
    line.Items[static_cast<std::size_t>(c)] = item;
  }
  Show(line.Items[kAddress], QString::number(address), address);
  return line;
}

void OverviewWindow::RemoveLine(std::uint8_t address) {
  const auto it = lines_.find(address);
  if (it != lines_.end()) {
    Table->removeRow(it->second.Items[kName]->row());
    lines_.erase(it);
  }
}

void OverviewWindow::ShowName(Line& line) {
  QTableWidgetItem* item = line.Items[kName];
  const QString name = line.Name.isEmpty() ? item->data(kAddressRole).toString() : line.Name;
  Show(item, line.Chosen ? QString::fromUtf8("● ") + name : name, name);
}

void OverviewWindow::Fill(Line& line, const OverviewRow& row) {
  auto at = [&line](Column c) { return line.Items[static_cast<std::size_t>(c)]; };
  if (line.Chosen != row.Chosen) {
    line.Chosen = row.Chosen;
    QFont bold = Table->font();
    bold.setBold(true);
    for (QTableWidgetItem* item : line.Items) {
      item->setData(Qt::FontRole, row.Chosen ? QVariant(bold) : QVariant());
    }
  }
  line.Name = CleanUnitName(row.Name);
  ShowName(line);

  if (line.State != row.State) {
    line.State = row.State;
    at(kState)->setIcon(stateIcons_[static_cast<std::size_t>(row.State)]);
    Show(at(kState), StateWord(row.State), static_cast<int>(row.State));
  }

  const std::optional<DeviceState>& r = row.Readings;
  ShowBit(at(kMains), r, kBitMains, "есть");
  ShowBit(at(kOnBattery), r, kBitOnBattery, "да");
  auto reading = [&r](float DeviceState::*field) {
    return r ? std::optional<float>((*r).*field) : std::nullopt;
  };
  ShowReading(at(kBattery), reading(&DeviceState::BatteryVoltage), 2);
  ShowReading(at(kCharge), reading(&DeviceState::ChargePercent), 0);
  ShowReading(
      at(kTemperature),
      r && (r->StatusBits & kBitSensor) != 0 ? reading(&DeviceState::Temperature) : std::nullopt,
      1);
  ShowReading(at(kCurrent), reading(&DeviceState::ChargeCurrent), 2);
  if (row.AgeMs) {
    Show(at(kAge), AgeText(*row.AgeMs), static_cast<double>(*row.AgeMs));
  } else {
    Show(at(kAge), Dash(), std::numeric_limits<double>::infinity());  // never: the oldest
  }
}

void OverviewWindow::SetRows(const std::vector<OverviewRow>& rows) {
  std::map<std::uint8_t, const OverviewRow*> given;
  for (const OverviewRow& row : rows) {
    given[row.Address] = &row;
  }
  Unsorted([&] {
    for (auto it = lines_.begin(); it != lines_.end();) {
      if (given.contains(it->first)) {
        ++it;
      } else {
        Table->removeRow(it->second.Items[kName]->row());
        it = lines_.erase(it);
      }
    }
    for (const auto& [address, row] : given) {
      const auto it = lines_.find(address);
      Fill(it != lines_.end() ? it->second : AddLine(address), *row);
    }
  });
}

void OverviewWindow::SetFound(std::vector<std::uint8_t> found) {
  found_ = std::move(found);
  UpdateButtons();
}

void OverviewWindow::SetResume(bool on) {
  ResumeBox->setChecked(on);  // `clicked` comes from the user only
}

std::vector<std::uint8_t> OverviewWindow::Watched() const {
  std::vector<std::uint8_t> addresses;
  addresses.reserve(lines_.size());
  for (const auto& entry : lines_) {
    addresses.push_back(entry.first);
  }
  return addresses;
}

void OverviewWindow::Rename(std::uint8_t address, const QString& name) {
  const auto it = lines_.find(address);
  if (it == lines_.end()) {
    return;
  }
  const QString clean = CleanUnitName(name);
  if (clean == it->second.Name) {
    return;
  }
  it->second.Name = clean;
  Unsorted([&] { ShowName(it->second); });
  emit NameChanged(address, clean);
}

std::vector<std::uint8_t> OverviewWindow::SelectedAddresses() const {
  std::vector<std::uint8_t> addresses;
  for (const QModelIndex& index : Table->selectionModel()->selectedRows(kAddress)) {
    addresses.push_back(static_cast<std::uint8_t>(index.data(kAddressRole).toInt()));
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

void OverviewWindow::UpdateButtons() {
  WatchFoundButton->setEnabled(std::any_of(found_.begin(), found_.end(),
                                           [this](std::uint8_t a) { return !lines_.contains(a); }));
  const std::size_t selected = SelectedAddresses().size();
  RemoveButton->setEnabled(selected > 0);
  NameButton->setEnabled(selected == 1);
}

void OverviewWindow::WatchFound() {
  bool added = false;
  Unsorted([&] {
    for (const std::uint8_t address : found_) {
      if (!lines_.contains(address)) {
        Fill(AddLine(address), NewRow(address));
        added = true;
      }
    }
  });
  if (added) {
    emit WatchChanged(Watched());
  }
}

void OverviewWindow::AddOne() {
  const auto address = static_cast<std::uint8_t>(AddressBox->value());
  if (lines_.contains(address)) {
    return;
  }
  Unsorted([&] { Fill(AddLine(address), NewRow(address)); });
  emit WatchChanged(Watched());
}

void OverviewWindow::RemoveSelected() {
  const std::vector<std::uint8_t> addresses = SelectedAddresses();
  if (addresses.empty()) {
    return;
  }
  Unsorted([&] {
    for (const std::uint8_t address : addresses) {
      RemoveLine(address);
    }
  });
  emit WatchChanged(Watched());
}

void OverviewWindow::AskName() {
  const std::vector<std::uint8_t> addresses = SelectedAddresses();
  if (addresses.size() != 1) {
    return;
  }
  const std::uint8_t address = addresses.front();
  bool ok = false;
  QPointer<OverviewWindow> self(this);
  const QString name = QInputDialog::getText(
      this, QString::fromUtf8("Имя устройства"),
      QString::fromUtf8("Имя устройства с адресом %1 (пустое: адрес):").arg(address),
      QLineEdit::Normal, lines_.at(address).Name, &ok);
  if (ok && self) {
    Rename(address, name);  // the unit may have gone meanwhile: then nothing
  }
}

}  // namespace zornik::ui
