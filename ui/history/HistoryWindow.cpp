#include "ui/history/HistoryWindow.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "monitor/MonitorEngine.h"

namespace zornik::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

}  // namespace

std::optional<HistoryDevice> ChosenDevice(const MonitorEngine& engine) {
  if (engine.SlaveAddress() == 0) {
    return std::nullopt;
  }
  return HistoryDevice{static_cast<std::uint8_t>(engine.PortIndex() + 1), engine.SlaveAddress()};
}

HistoryWindow::HistoryWindow(fs::path dataFolder, std::function<std::int64_t()> now,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      dataFolder_(std::move(dataFolder)),
      now_(std::move(now)),
      loader_(dataFolder_,
              [this](std::shared_ptr<const HistoryData> data, const HistoryRequest& request) {
                QMetaObject::invokeMethod(
                    this, [this, data, request] { Show(data, request); }, Qt::QueuedConnection);
              }) {
  if (!now_) {
    now_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
  }
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(QString::fromUtf8("История показаний"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  const std::pair<const char*, std::int64_t> presets[] = {{"1 ч", kHourMs},
                                                          {"24 ч", kDayMs},
                                                          {"7 дн", 7 * kDayMs},
                                                          {"30 дн", 30 * kDayMs},
                                                          {"1 год", 365 * kDayMs}};
  for (const auto& [text, span] : presets) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    const std::int64_t s = span;
    connect(button, &QPushButton::clicked, this, [this, s] { ShowLast(s); });
    bar->addWidget(button);
    PresetButtons.push_back(button);
  }
  bar->addSpacing(12);
  bar->addWidget(new QLabel(QString::fromUtf8("Устройство:"), this));
  DeviceBox = new QComboBox(this);
  DeviceBox->setObjectName(QStringLiteral("DeviceBox"));
  DeviceBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  DeviceBox->setEnabled(false);
  bar->addWidget(DeviceBox);
  bar->addStretch(1);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("HistoryStatus"));
  bar->addWidget(StatusLabel);
  bar->addStretch(1);
  CsvButton = new QPushButton(QString::fromUtf8("Экспорт CSV..."), this);
  PngButton = new QPushButton(QString::fromUtf8("Сохранить PNG..."), this);
  bar->addWidget(CsvButton);
  bar->addWidget(PngButton);
  layout->addLayout(bar);
  Plot = new HistoryPlot(this);
  layout->addWidget(Plot, 1);
  resize(900, 640);

  connect(CsvButton, &QPushButton::clicked, this, [this] {
    const QString file =
        QFileDialog::getSaveFileName(this, QString::fromUtf8("Экспорт CSV"),
                                     QStringLiteral("history.csv"), QStringLiteral("CSV (*.csv)"));
    if (!file.isEmpty()) {
      StartCsvExport(file);
    }
  });
  connect(PngButton, &QPushButton::clicked, this, [this] {
    const QString file =
        QFileDialog::getSaveFileName(this, QString::fromUtf8("Сохранить PNG"),
                                     QStringLiteral("history.png"), QStringLiteral("PNG (*.png)"));
    if (!file.isEmpty() && !SavePng(file)) {
      StatusLabel->setText(QString::fromUtf8("Файл не записан: ") + file);
    }
  });
  connect(Plot, &HistoryPlot::RangeChanged, this, &HistoryWindow::RangeChanged);
  connect(DeviceBox, &QComboBox::activated, this, &HistoryWindow::DevicePicked);
  followTimer_.setInterval(1000);
  connect(&followTimer_, &QTimer::timeout, this, &HistoryWindow::Follow);
}

HistoryWindow::~HistoryWindow() {
  followTimer_.stop();  // the loader's thread is stopped and joined, then the export's
}

void HistoryWindow::ShowWindow() {
  if (!isVisible()) {
    ShowLast(presetSpanMs_);
    fitting_ = true;
  }
  show();
  raise();
  activateWindow();
  followTimer_.start();
}

void HistoryWindow::ShowLast(std::int64_t spanMs) {
  following_ = true;
  fitting_ = false;
  presetSpanMs_ = spanMs;
  followSpanMs_ = spanMs;
  const std::int64_t now = now_();
  Plot->SetNow(now);
  lastFollowReadMs_ = now;
  Ask(now - spanMs, now, true);  // first: the range's change then asks for nothing more
  ShowRange(now - spanMs, now);
}

void HistoryWindow::ShowRange(std::int64_t fromMs, std::int64_t toMs) {
  ownChange_ = true;
  Plot->SetRange(fromMs, toMs);
  ownChange_ = false;
}

void HistoryWindow::Fit(std::int64_t now) {
  if (!fitting_) {
    return;
  }
  std::int64_t span = presetSpanMs_;  // nothing recorded yet: the preset, until there is
  if (fitFromMs_) {
    const std::int64_t covered = now - *fitFromMs_;
    span = std::max(HistoryPlot::kMinSpanMs, covered + covered / 10);
    if (span >= presetSpanMs_) {
      span = presetSpanMs_;
      fitting_ = false;  // the data covers the preset now
    }
  }
  followSpanMs_ = span;
  ShowRange(now - span, now);
}

void HistoryWindow::RangeChanged(std::int64_t fromMs, std::int64_t toMs) {
  const std::int64_t now = now_();
  following_ = toMs >= now - (toMs - fromMs) / 100;
  followSpanMs_ = toMs - fromMs;
  if (!ownChange_) {  // the wheel or a drag: the user's range from now on
    fitting_ = false;
    presetSpanMs_ = followSpanMs_;
  }
  Ask(fromMs, toMs, false);
}

void HistoryWindow::Ask(std::int64_t fromMs, std::int64_t toMs, bool force) {
  const bool minutes = UsesMinutes(toMs - fromMs);
  const std::optional<HistoryDevice> device = WantedDevice();
  if (!force && asked_ && asked_->Minutes == minutes && asked_->Device == device &&
      asked_->FromMs <= fromMs && asked_->ToMs >= toMs) {
    return;
  }
  // Half a range more on either side: a pan or a zoom out by a step needs no new read.
  const std::int64_t span = toMs - fromMs;
  const HistoryRequest request{fromMs - span / 2, toMs + span / 2, minutes, device, ++serial_};
  asked_ = request;
  reading_ = true;
  loader_.Ask(request);
  StatusLabel->setText(QString::fromUtf8("Чтение..."));
}

void HistoryWindow::Show(std::shared_ptr<const HistoryData> data, const HistoryRequest& request) {
  if (!request.Device && data->Device && !found_) {
    found_ = data->Device;  // kept: another program's samples written later do not take over
  }
  if (asked_ && asked_->Serial == request.Serial) {
    asked_->Device = data->Device;  // what it read: a range it covers needs no read again
  }
  FillDeviceBox(data->Devices);
  if (request.Serial == serial_) {
    reading_ = false;
  }
  // Shown even when a newer read was asked meanwhile (a refresh, a step of a zoom): a read
  // slower than the refreshes is never wasted. Not when another device is wanted now.
  if (const auto wanted = WantedDevice(); wanted && data->Device != wanted) {
    return;
  }
  QString status;
  if (data->Device) {
    status = DeviceText(*data->Device);
  } else {
    status = QString::fromUtf8("Нет записанных показаний");
  }
  if (data->Skipped > 0) {
    status += QString::fromUtf8("; пропущено повреждённых записей: %1").arg(data->Skipped);
  }
  StatusLabel->setText(status);
  if (fitting_ && following_) {
    // Opened on a history shorter than the preset: the span it covers.
    fitFromMs_.reset();
    if (!data->Samples.empty() || !data->MinuteRecords.empty()) {
      fitFromMs_ = data->Minutes ? data->MinuteRecords.front().UtcMs : data->Samples.front().UtcMs;
    }
    Fit(now_());
  }
  Plot->SetData(std::move(data));
  emit Loaded();
}

void HistoryWindow::SetProgramDevice(std::function<std::optional<HistoryDevice>()> device) {
  programDevice_ = std::move(device);
}

std::optional<HistoryDevice> HistoryWindow::WantedDevice() const {
  if (picked_) {
    return picked_;
  }
  if (programDevice_) {
    if (auto device = programDevice_()) {
      return device;
    }
  }
  return found_;
}

void HistoryWindow::SetDeviceNames(std::function<QString(const HistoryDevice&)> name) {
  deviceName_ = std::move(name);
}

QString HistoryWindow::DeviceText(const HistoryDevice& device) const {
  QString text = QString::fromUtf8("COM%1, адрес %2").arg(device.Port).arg(device.Address);
  const QString name = deviceName_ ? deviceName_(device) : QString();
  return name.isEmpty() ? text : text + QString::fromUtf8(" — ") + name;
}

void HistoryWindow::FillDeviceBox(const std::vector<HistoryDevice>& met) {
  std::vector<HistoryDevice> devices = devices_;
  const std::optional<HistoryDevice> wanted = WantedDevice();
  for (const HistoryDevice& d : met) {
    if (std::find(devices.begin(), devices.end(), d) == devices.end()) {
      devices.push_back(d);
    }
  }
  if (wanted && std::find(devices.begin(), devices.end(), *wanted) == devices.end()) {
    devices.push_back(*wanted);
  }
  std::sort(devices.begin(), devices.end(), [](const HistoryDevice& a, const HistoryDevice& b) {
    return std::pair(a.Port, a.Address) < std::pair(b.Port, b.Address);
  });
  QStringList texts;
  for (const HistoryDevice& d : devices) {
    texts << DeviceText(d);
  }
  QStringList shown;
  for (int i = 0; i < DeviceBox->count(); ++i) {
    shown << DeviceBox->itemText(i);
  }
  if (devices != devices_ || texts != shown) {  // a device met, or a name changed
    devices_ = std::move(devices);
    DeviceBox->clear();
    DeviceBox->addItems(texts);
  }
  const auto at = wanted ? std::find(devices_.begin(), devices_.end(), *wanted) : devices_.end();
  DeviceBox->setCurrentIndex(at == devices_.end() ? -1 : static_cast<int>(at - devices_.begin()));
  DeviceBox->setEnabled(!devices_.empty());
}

void HistoryWindow::DevicePicked(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) {
    return;
  }
  picked_ = devices_[static_cast<std::size_t>(index)];
  Ask(Plot->FromMs(), Plot->ToMs(), true);
}

void HistoryWindow::Follow() {
  if (!isVisible()) {
    followTimer_.stop();  // closed: no wake-up until it is shown again
    return;
  }
  const std::int64_t now = now_();
  Plot->SetNow(now);
  if (!following_) {
    return;
  }
  Fit(now);
  ShowRange(now - followSpanMs_, now);
  // Not while a read is under way: it is shown first, and the next reads on from it.
  const std::int64_t every = UsesMinutes(followSpanMs_) ? 60'000 : 2000;
  if (!reading_ && now - lastFollowReadMs_ >= every) {
    lastFollowReadMs_ = now;
    Ask(now - followSpanMs_, now, true);
  }
}

void HistoryWindow::SetBeforeRead(std::function<void()> hook) {
  loader_.SetBeforeRead(std::move(hook));
}

void HistoryWindow::StartCsvExport(const QString& file) {
  if (exporting_) {
    return;
  }
  exporting_ = true;  // cleared once the export has told its outcome
  CsvButton->setEnabled(false);
  exporter_.Start(Plot->Data(), Plot->FromMs(), Plot->ToMs(), file, [this, file](bool written) {
    QMetaObject::invokeMethod(
        this,
        [this, written, file] {
          exporting_ = false;
          CsvButton->setEnabled(true);
          StatusLabel->setText(
              (written ? QString::fromUtf8("Записан: ") : QString::fromUtf8("Файл не записан: ")) +
              file);
          emit Exported(written);
        },
        Qt::QueuedConnection);
  });
}

bool HistoryWindow::ExportCsv(const QString& file) const {
  return WriteHistoryCsv(Plot->Data(), Plot->FromMs(), Plot->ToMs(), file);
}

bool HistoryWindow::SavePng(const QString& file) {
  return Plot->grab().save(file, "PNG");
}

}  // namespace zornik::ui
