#include "ui/journal/JournalWindow.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "journal/EventCsv.h"
#include "journal/EventJournal.h"

namespace zornik::ui {

namespace {

// The newest records shown at once when the window opens; the rest follow from the reader.
constexpr std::size_t kFirstRead = 1000;
// At most this many records are read (more than 20 full files hold).
constexpr std::size_t kWholeRead = 1'000'000;

}  // namespace

JournalWindow::JournalWindow(std::filesystem::path folder, QWidget* parent)
    : QWidget(parent, Qt::Window), folder_(std::move(folder)) {
  setObjectName(QStringLiteral("JournalWindow"));
  setWindowTitle(QString::fromUtf8("Журнал событий"));
  resize(960, 480);

  FilterBox = new QComboBox(this);
  FilterBox->setObjectName(QStringLiteral("FilterBox"));
  ExportButton = new QPushButton(QString::fromUtf8("Экспорт..."), this);
  ExportButton->setObjectName(QStringLiteral("ExportButton"));
  FolderButton = new QPushButton(QString::fromUtf8("Открыть папку"), this);
  FolderButton->setObjectName(QStringLiteral("FolderButton"));
  ProblemLabel = new QLabel(this);
  ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
  ProblemLabel->setStyleSheet(QStringLiteral("color: #B00000"));
  ProblemLabel->setWordWrap(true);
  ProblemLabel->hide();
  CountLabel = new QLabel(this);
  CountLabel->setObjectName(QStringLiteral("CountLabel"));
  Table = new QTableView(this);
  Table->setObjectName(QStringLiteral("Table"));
  Table->setModel(&model_);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setWordWrap(false);
  Table->verticalHeader()->hide();
  Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  Table->horizontalHeader()->setStretchLastSection(true);
  const int widths[JournalModel::kColumns] = {130, 70, 250, 250, 55, 55, 55, 60, 100, 70};
  for (int c = 0; c < JournalModel::kColumns; ++c) {
    Table->setColumnWidth(c, widths[c]);
  }

  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QString::fromUtf8("Показать:"), this));
  bar->addWidget(FilterBox);
  bar->addStretch(1);
  bar->addWidget(CountLabel);
  bar->addWidget(ExportButton);
  bar->addWidget(FolderButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(ProblemLabel);
  layout->addWidget(Table, 1);

  FillFilterBox();
  connect(&model_, &JournalModel::DevicesChanged, this, &JournalWindow::FillFilterBox);
  connect(FilterBox, &QComboBox::activated, this, &JournalWindow::FilterChosen);
  connect(ExportButton, &QPushButton::clicked, this, &JournalWindow::Export);
  connect(FolderButton, &QPushButton::clicked, this, [this] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(folder_.u16string())));
  });
}

JournalWindow::~JournalWindow() = default;  // the reader thread is joined

namespace {

// The filter box's item of a filter: "all", "alarms", "link", "settings", "device:COM1:2".
QString FilterKey(const JournalModel::Filter& filter) {
  switch (filter.Which) {
    case JournalModel::Filter::kAll:
      break;
    case JournalModel::Filter::kAlarms:
      return QStringLiteral("alarms");
    case JournalModel::Filter::kLink:
      return QStringLiteral("link");
    case JournalModel::Filter::kSettings:
      return QStringLiteral("settings");
    case JournalModel::Filter::kDevice:
      return QString::fromStdString("device:" + filter.Device);
  }
  return QStringLiteral("all");
}

}  // namespace

// The box shows the filter the rows follow, whatever the records read so far: a device chosen
// keeps its item while the journal is read anew (its records may be among the older ones, read
// later, or gone).
void JournalWindow::FillFilterBox() {
  FilterBox->clear();
  FilterBox->addItem(QString::fromUtf8("Все события"), QStringLiteral("all"));
  FilterBox->addItem(QString::fromUtf8("Аварии"), QStringLiteral("alarms"));
  FilterBox->addItem(QString::fromUtf8("Связь"), QStringLiteral("link"));
  FilterBox->addItem(QString::fromUtf8("Установки"), QStringLiteral("settings"));
  std::vector<std::string> devices = model_.Devices();
  const JournalModel::Filter& filter = model_.CurrentFilter();
  if (filter.Which == JournalModel::Filter::kDevice &&
      std::find(devices.begin(), devices.end(), filter.Device) == devices.end()) {
    devices.push_back(filter.Device);
  }
  for (const std::string& device : devices) {
    const std::size_t colon = device.find(':');
    FilterBox->addItem(QString::fromUtf8("Устройство %1, адрес %2")
                           .arg(QString::fromStdString(device.substr(0, colon)),
                                QString::fromStdString(device.substr(colon + 1))),
                       QString::fromStdString("device:" + device));
  }
  FilterBox->setCurrentIndex(std::max(FilterBox->findData(FilterKey(filter)), 0));
}

void JournalWindow::FilterChosen(int index) {
  const QString key = FilterBox->itemData(index).toString();
  JournalModel::Filter filter;
  if (key == QStringLiteral("alarms")) {
    filter.Which = JournalModel::Filter::kAlarms;
  } else if (key == QStringLiteral("link")) {
    filter.Which = JournalModel::Filter::kLink;
  } else if (key == QStringLiteral("settings")) {
    filter.Which = JournalModel::Filter::kSettings;
  } else if (key.startsWith(QStringLiteral("device:"))) {
    filter.Which = JournalModel::Filter::kDevice;
    filter.Device = key.mid(7).toStdString();
  }
  model_.SetFilter(filter);
  UpdateCount();
}

void JournalWindow::UpdateCount() {
  QString text = QString::fromUtf8("Записей: %1").arg(model_.rowCount());
  if (skipped_ != 0) {
    text += QString::fromUtf8(", нечитаемых строк пропущено: %1").arg(skipped_);
  }
  CountLabel->setText(text);
}

void JournalWindow::ShowWindow() {
  Load();
  show();
  raise();
  activateWindow();
}

// The newest part now; the whole journal from a thread of its own, handed back to this window's
// thread. Records made meanwhile arrive by Add and are kept when the whole read lacks them.
void JournalWindow::Load() {
  const unsigned load = ++loads_;
  wholeRead_ = false;
  JournalRead first = ReadNewest(folder_, kFirstRead);
  skipped_ = first.Skipped;
  model_.SetRecords(std::move(first.Records));
  UpdateCount();
  if (!first.More) {
    wholeRead_ = true;
    emit WholeJournalLoaded();
    return;
  }
  reader_ = std::jthread([this, load, folder = folder_] {
    auto whole = std::make_shared<JournalRead>(ReadNewest(folder, kWholeRead));
    QMetaObject::invokeMethod(
        this,
        [this, load, whole] {
          if (load != loads_) {
            return;  // a newer load is under way
          }
          // Records made since the read began: newer than its newest.
          const std::uint64_t newest = whole->Records.empty() ? 0 : whole->Records.front().Seq;
          std::vector<EventRecord> later;
          const std::vector<EventRecord>& known = model_.All();
          for (auto it = known.rbegin(); it != known.rend(); ++it) {
            if (it->Seq > newest || it->Seq == 0) {
              later.push_back(*it);
            }
          }
          whole->Records.insert(whole->Records.begin(), later.begin(), later.end());
          skipped_ = whole->Skipped;
          model_.SetRecords(std::move(whole->Records));
          wholeRead_ = true;
          UpdateCount();
          emit WholeJournalLoaded();
        },
        Qt::QueuedConnection);
  });
}

void JournalWindow::Add(const EventRecord& record) {
  if (!isVisible()) {
    return;  // read anew when shown
  }
  model_.Add(record);
  UpdateCount();
}

void JournalWindow::ShowProblem(const QString& problem) {
  ProblemLabel->setText(problem);
  ProblemLabel->setVisible(!problem.isEmpty());
}

bool JournalWindow::ExportTo(const QString& file) const {
  std::string text(kEventsHeader);
  text += "\r\n";
  for (const EventRecord& r : model_.Shown()) {
    text += FormatEventLine(r);
  }
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  const auto size = static_cast<qint64>(text.size());
  return out.write(text.data(), size) == size && out.flush();
}

void JournalWindow::Export() {
  const QString file = QFileDialog::getSaveFileName(this, QString::fromUtf8("Экспорт журнала"),
                                                    QStringLiteral("events-export.csv"),
                                                    QString::fromUtf8("Таблица CSV (*.csv)"));
  if (!file.isEmpty() && !ExportTo(file)) {
    ShowProblem(QString::fromUtf8("Не удалось записать файл %1").arg(file));
  }
}

}  // namespace zornik::ui
