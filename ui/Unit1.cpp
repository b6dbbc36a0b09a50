#include "ui/Unit1.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include <algorithm>
#include <iterator>
#include <span>
#include <tuple>

#include "monitor/MonitorEngine.h"
#include "ui/Look.h"
#include "ui/Place.h"
#include "ui/display/Gauges.h"

namespace zornik::ui {
namespace {

QLabel* NewLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width,
                 int height) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return Place(label, name, left, top, width, height);
}

QGroupBox* NewGroup(QWidget* parent, const char* name, const char* caption, int left, int top,
                    int width, int height) {
  return Place(new QGroupBox(QString::fromUtf8(caption), parent), name, left, top, width, height);
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const char* text, int left, int top,
                   int width, int height) {
  return Place(new QLineEdit(QString::fromUtf8(text), parent), name, left, top, width, height);
}

ImageBox* NewImage(QWidget* parent, const char* name, display::DisplayImage which, int left,
                   int top) {
  const QSize size = display::DisplayImageSize(which);
  return Place(new ImageBox(display::NewDisplayImage(which), parent), name, left, top, size.width(),
               size.height());
}

QStringList Items(std::initializer_list<const char*> texts) {
  QStringList items;
  for (const char* text : texts) {
    items << QString::fromUtf8(text);
  }
  return items;
}

}  // namespace

TForm1::TForm1(const Parts& parts) : parts_(parts) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kForm1Caption));
  // Fixed single border, system menu and minimise box, no maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(FormFont());
  BuildLayout();
  BuildMenu();
  timer1Control_ = std::make_unique<QtPollTimer>(*Timer1);
  progressControl_ = std::make_unique<QtProgressBar>(*ProgressBar1);
  treeControl_ = std::make_unique<QtDeviceList>(*TreeView1);
  handOff_ = std::make_unique<QtWindowHandOff>(*TreeView1, *Label23);
  // The client area is fixed; the menu bar lies above it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  move(310, 157);
}

void TForm1::Start(MonitorEngine& engine) {
  engine_ = &engine;
  Wire();
  Timer2->start();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildLayout() {
  ClientArea = new QWidget(this);
  ClientArea->setObjectName(QStringLiteral("ClientArea"));
  ClientArea->setFixedSize(kForm1ClientWidth, kForm1ClientHeight);
  setCentralWidget(ClientArea);

  Panel1 = Place(new QFrame(ClientArea), "Panel1", 8, 8, 169, 89);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);
  Label1 = NewLabel(Panel1, "Label1", "Используемое устройство:", 8, 8, 150, 15);
  Label1->setFont(SerifFont());
  Button1 = Place(new QPushButton(QString::fromUtf8("Обновить список"), Panel1), "Button1", 8, 32,
                  153, 25);

  ProgressBar1 = Place(new QProgressBar(ClientArea), "ProgressBar1", 16, 72, 153, 17);
  ProgressBar1->setOrientation(Qt::Horizontal);
  ProgressBar1->setRange(0, kScanLength);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  TreeView1 = Place(new DeviceTree(ClientArea), "TreeView1", 8, 96, 169, 249);
  TreeView1->setIndentation(19);
  auto* root = new QTreeWidgetItem(TreeView1, QStringList{QString::fromUtf8(kDeviceListRoot)});
  root->setFlags(root->flags() | Qt::ItemIsEditable);

  Button2 = Place(new QPushButton(QStringLiteral("+"), ClientArea), "Button2", 24, 384, 75, 25);
  Button2->hide();
  Button3 = Place(new QPushButton(QStringLiteral("-"), ClientArea), "Button3", 96, 384, 75, 25);
  Button3->hide();

  TabbedNotebook1 = Place(new QTabWidget(ClientArea), "TabbedNotebook1", 184, 0, 385, 417);
  TabbedNotebook1->setTabPosition(QTabWidget::North);
  TabbedNotebook1->tabBar()->setFont(FormFont());
  Page1 = new QWidget;
  Page1->setObjectName(QStringLiteral("Page1"));
  Page2 = new QWidget;
  Page2->setObjectName(QStringLiteral("Page2"));
  TabbedNotebook1->addTab(Page1, QString::fromUtf8("Состояние ИБП"));
  TabbedNotebook1->addTab(Page2, QString::fromUtf8("Управление ИБП"));
  TabbedNotebook1->setCurrentIndex(0);
  BuildPage1();
  BuildPage2();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kPollPeriodMs);
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(kRefreshPeriodMs);
  Timer2->setTimerType(Qt::PreciseTimer);
}

void TForm1::BuildPage1() {
  using display::DisplayImage;
  GroupBox1 = NewGroup(Page1, "GroupBox1", "Режим работы", 8, 8, 145, 145);
  Image1 = NewImage(GroupBox1, "Image1", DisplayImage::Image1, 8, 24);
  Label9 = NewLabel(GroupBox1, "Label9", "Питание от сети", 32, 24, 83, 13);
  Label12 = NewLabel(GroupBox1, "Label12", "АКБ отсутствует", 32, 40, 84, 13);
  Label11 = NewLabel(GroupBox1, "Label11", "Заряд АКБ", 32, 56, 55, 13);
  Label10 = NewLabel(GroupBox1, "Label10", "Датчик", 32, 72, 37, 13);
  Label13 = NewLabel(GroupBox1, "Label13", "Перегрузка", 32, 90, 60, 13);
  Label14 = NewLabel(GroupBox1, "Label14", "АКБ разряжена", 32, 107, 80, 13);
  Label15 = NewLabel(GroupBox1, "Label15", "Работа от АКБ", 32, 122, 74, 13);

  // The scale captions under each gauge, left to right, name its readings (Gauges.h).
  constexpr std::span<const display::ScaleCaption> battery = display::kBatteryVoltageGauge.captions;
  static_assert(battery.size() == 4);
  GroupBox2 = NewGroup(Page1, "GroupBox2", "Напряжение на АКБ", 160, 8, 217, 89);
  Image2 = NewImage(GroupBox2, "Image2", DisplayImage::Image2, 6, 16);
  Label6 = NewLabel(GroupBox2, "Label6", battery[0].text, 6, 42, 19, 13);
  Label7 = NewLabel(GroupBox2, "Label7", battery[1].text, 54, 42, 19, 13);
  Label8 = NewLabel(GroupBox2, "Label8", battery[2].text, 86, 42, 28, 13);
  Label16 = NewLabel(GroupBox2, "Label16", battery[3].text, 166, 42, 19, 13);
  Label23 = NewLabel(GroupBox2, "Label23", "", 60, 60, 3, 13);
  Edit1 = NewEdit(GroupBox2, "Edit1", "0,0 В", 8, 60, 49, 21);

  constexpr std::span<const display::ScaleCaption> supply = display::kSupplyVoltageGauge.captions;
  static_assert(supply.size() == 5);
  GroupBox3 = NewGroup(Page1, "GroupBox3", "Напряжение на БП", 160, 104, 217, 89);
  Image3 = NewImage(GroupBox3, "Image3", DisplayImage::Image3, 8, 16);
  Label17 = NewLabel(GroupBox3, "Label17", supply[0].text, 8, 42, 19, 13);
  Label18 = NewLabel(GroupBox3, "Label18", supply[1].text, 32, 42, 19, 13);
  Label21 = NewLabel(GroupBox3, "Label21", supply[2].text, 64, 42, 19, 13);
  Label19 = NewLabel(GroupBox3, "Label19", supply[3].text, 128, 42, 19, 13);
  Label20 = NewLabel(GroupBox3, "Label20", supply[4].text, 168, 42, 19, 13);
  Edit2 = NewEdit(GroupBox3, "Edit2", "0,0 В", 8, 60, 49, 21);

  GroupBox4 = NewGroup(Page1, "GroupBox4", "Ток заряда", 160, 200, 217, 81);
  Image4 = NewImage(GroupBox4, "Image4", DisplayImage::Image4, 5, 16);
  Label22 = NewLabel(GroupBox4, "Label22", "Label22", 40, 42, 38, 13);
  Edit3 = NewEdit(GroupBox4, "Edit3", "0,0 А", 8, 54, 49, 21);

  GroupBox5 = NewGroup(Page1, "GroupBox5", "Температура АКБ", 8, 160, 145, 121);
  Image6 = NewImage(GroupBox5, "Image6", DisplayImage::Image6, 109, 16);
  Edit4 = NewEdit(GroupBox5, "Edit4", "0,0 C", 16, 32, 57, 21);

  constexpr std::span<const display::ScaleCaption> level = display::kChargePercentGauge.captions;
  static_assert(level.size() == 4);
  GroupBox6 = NewGroup(Page1, "GroupBox6", "Процент заряда АКБ", 8, 288, 369, 97);
  Image5 = NewImage(GroupBox6, "Image5", DisplayImage::Image5, 8, 24);
  Label3 = NewLabel(GroupBox6, "Label3", level[0].text, 8, 50, 14, 13);
  Label2 = NewLabel(GroupBox6, "Label2", level[1].text, 88, 50, 20, 13);
  Label4 = NewLabel(GroupBox6, "Label4", level[2].text, 176, 50, 20, 13);
  Label5 = NewLabel(GroupBox6, "Label5", level[3].text, 335, 50, 26, 13);
  Edit5 = NewEdit(GroupBox6, "Edit5", "0 %", 8, 68, 41, 21);
}

void TForm1::BuildPage2() {
  GroupBox7 = NewGroup(Page2, "GroupBox7", "Установочная ёмкость АКБ", 0, 0, 161, 65);
  Edit6 = NewEdit(GroupBox7, "Edit6", "4 А/ч", 8, 24, 41, 24);
  Edit6->setReadOnly(true);
  Edit6->setFont(LargeFormFont());
  UpDown1 = Place(new UpDown(GroupBox7), "UpDown1", 48, 23, 17, 25);

  RadioGroup1 = Place(new RadioGroup(QString::fromUtf8("Политика работы АКБ"),
                                     Items({"Отключить при разряде", "Всегда подключён"}), Page2),
                      "RadioGroup1", 168, 0, 209, 65);
  RadioGroup2 = Place(new RadioGroup(QString::fromUtf8("Подсветка дисплея"),
                                     Items({"Авто", "Всегда включена"}), Page2),
                      "RadioGroup2", 0, 72, 129, 65);
  RadioGroup3 = Place(
      new RadioGroup(QString::fromUtf8("Звуковой сигнал"), Items({"Выключено", "Включено"}), Page2),
      "RadioGroup3", 136, 72, 113, 65);

  GroupBox8 = NewGroup(Page2, "GroupBox8", "Порог выдачи сигнала АКБ разряжена", 0, 144, 217, 65);
  Edit7 = NewEdit(GroupBox8, "Edit7", "20,0 В", 8, 24, 49, 24);
  Edit7->setReadOnly(true);
  Edit7->setFont(LargeFormFont());
  UpDown2 = Place(new UpDown(GroupBox8), "UpDown2", 56, 23, 17, 25);
}

void TForm1::BuildMenu() {
  menuBar()->setObjectName(QStringLiteral("MainMenu1"));
  Connection1 = menuBar()->addMenu(QString::fromUtf8("Соединение"));
  Connection1->setObjectName(QStringLiteral("Connection1"));
  N2 = Connection1->addAction(QString::fromUtf8("Настройки..."));
  N2->setObjectName(QStringLiteral("N2"));
  N3 = Connection1->addAction(QString::fromUtf8("Обновить список"));
  N3->setObjectName(QStringLiteral("N3"));  // choosing it does nothing
  N7 = Connection1->addAction(QString::fromUtf8("Все устройства..."));
  N7->setObjectName(QStringLiteral("N7"));
  Journal1 = menuBar()->addMenu(QString::fromUtf8("Журнал"));
  Journal1->setObjectName(QStringLiteral("Journal1"));
  N4 = Journal1->addAction(QString::fromUtf8("События..."));
  N4->setObjectName(QStringLiteral("N4"));
  N5 = Journal1->addAction(QString::fromUtf8("История..."));
  N5->setObjectName(QStringLiteral("N5"));
  N6 = Journal1->addAction(QString::fromUtf8("Оповещения..."));
  N6->setObjectName(QStringLiteral("N6"));
  N8 = Journal1->addAction(QString::fromUtf8("Сеть..."));
  N8->setObjectName(QStringLiteral("N8"));
}

void TForm1::Wire() {
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(TreeView1, &DeviceTree::Click, this, &TForm1::TreeView1Click);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(UpDown1, &UpDown::Click, this, &TForm1::UpDown1Click);
  connect(UpDown2, &UpDown::Click, this, &TForm1::UpDown2Click);
  connect(RadioGroup1, &RadioGroup::Click, this, &TForm1::RadioGroup1Click);
  connect(RadioGroup2, &RadioGroup::Click, this, &TForm1::RadioGroup2Click);
  connect(RadioGroup3, &RadioGroup::Click, this, &TForm1::RadioGroup3Click);
  connect(N2, &QAction::triggered, this, &TForm1::N2Click);
  connect(N7, &QAction::triggered, this, &TForm1::OverviewRequested);
  connect(N4, &QAction::triggered, this, &TForm1::JournalRequested);
  connect(N5, &QAction::triggered, this, &TForm1::HistoryRequested);
  connect(N6, &QAction::triggered, this, &TForm1::AlertsRequested);
  connect(N8, &QAction::triggered, this, &TForm1::NetworkRequested);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TForm1::FormCreate() {
  display::DrawInitialLamps(Image1->Picture());
  Image1->update();
  parts_.Device.Change([](DeviceState& s) { s.CapacityAh = kStartingCapacityAh; });
}

void TForm1::ShowJournalProblem(const QString& problem) {
  journalProblem_ = problem;
  if (problem.isEmpty()) {
    // Made only when there was something to say: the window keeps its size until then.
    if (auto* bar = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)) {
      bar->hide();
    }
    return;
  }
  statusBar()->setObjectName(QStringLiteral("JournalStatus"));
  statusBar()->setSizeGripEnabled(false);
  statusBar()->showMessage(problem);
  statusBar()->show();
}

void TForm1::ShowJournalNotice(const QString& notice) {
  constexpr int kNoticeMs = 60'000;
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("JournalStatus"));
  bar->setSizeGripEnabled(false);
  bar->disconnect(this);
  connect(bar, &QStatusBar::messageChanged, this, [this](const QString& now) {
    if (now.isEmpty()) {  // the notice's time is over
      ShowJournalProblem(journalProblem_);
    }
  });
  bar->showMessage(notice, kNoticeMs);
  bar->show();
}

void TForm1::FormClose() {
  Run([this] { engine_->FormClose(); });
}

void TForm1::N2Click() {
  emit SettingsRequested();
}

void TForm1::Button1Click() {
  Run([this] { engine_->Button1Click(); });
}

void TForm1::TreeView1Click() {
  Run([this] {
    const QTreeWidgetItem* selected = TreeView1->Selected();
    if (selected == nullptr) {
      engine_->TreeView1Click(nullptr);
      return;
    }
    const std::string text = selected->text(0).toStdString();
    engine_->TreeView1Click(&text);
  });
}

void TForm1::Timer1Timer() {
  Run([this] { engine_->Timer1Timer(); });
}

void TForm1::Timer2Timer() {
  RefreshDisplay();
}

void TForm1::Button2Click() {
  Run([this] { engine_->Button2Click(); });
  RefreshDisplay();
}

void TForm1::Button3Click() {
  Run([this] { engine_->Button3Click(); });
  RefreshDisplay();
}

void TForm1::UpDown1Click(bool up) {
  Run([this, up] { engine_->UpDown1Click(up); });
}

void TForm1::UpDown2Click(bool up) {
  Run([this, up] { engine_->UpDown2Click(up); });
}

void TForm1::RadioGroup1Click() {
  Run([this] { engine_->RadioGroup1Click(RadioGroup1->ItemIndex()); });
}

void TForm1::RadioGroup2Click() {
  Run([this] { engine_->RadioGroup2Click(RadioGroup2->ItemIndex()); });
}

void TForm1::RadioGroup3Click() {
  Run([this] { engine_->RadioGroup3Click(RadioGroup3->ItemIndex()); });
}

void TForm1::RefreshDisplay() {
  Run([this] { display::RefreshDisplay(parts_.Device, parts_.Flags.Online, *this); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  emit Closed();
}

// ---------------------------------------------------------------------------------------------
// DisplayView

namespace {

// A control behind a value of one of the display's enums.
template <typename Enum, typename Control>
struct ControlOf {
  Enum which;
  Control* TForm1::*control;
};

// One table per enum: the pictures, the readouts and the option lists the display writes.
using display::DisplayEdit;
using display::DisplayImage;
using display::DisplayOption;
constexpr ControlOf<DisplayImage, ImageBox> kImageControls[] = {
    {DisplayImage::Image1, &TForm1::Image1}, {DisplayImage::Image2, &TForm1::Image2},
    {DisplayImage::Image3, &TForm1::Image3}, {DisplayImage::Image4, &TForm1::Image4},
    {DisplayImage::Image5, &TForm1::Image5}, {DisplayImage::Image6, &TForm1::Image6}};
constexpr ControlOf<DisplayEdit, QLineEdit> kEditControls[] = {
    {DisplayEdit::Edit1, &TForm1::Edit1}, {DisplayEdit::Edit2, &TForm1::Edit2},
    {DisplayEdit::Edit3, &TForm1::Edit3}, {DisplayEdit::Edit4, &TForm1::Edit4},
    {DisplayEdit::Edit5, &TForm1::Edit5}, {DisplayEdit::Edit6, &TForm1::Edit6},
    {DisplayEdit::Edit7, &TForm1::Edit7}};
constexpr ControlOf<DisplayOption, RadioGroup> kOptionControls[] = {
    {DisplayOption::BatteryPolicy, &TForm1::RadioGroup1},
    {DisplayOption::Backlight, &TForm1::RadioGroup2},
    {DisplayOption::Buzzer, &TForm1::RadioGroup3}};

// The row of `which` in `table`; past the end for a value the table lacks.
template <typename Enum, typename Control, std::size_t N>
std::size_t RowOf(const ControlOf<Enum, Control> (&table)[N], Enum which) {
  return static_cast<std::size_t>(
      std::find_if(std::begin(table), std::end(table),
                   [which](const ControlOf<Enum, Control>& row) { return row.which == which; }) -
      std::begin(table));
}

}  // namespace

// The display draws each pass on drafts of the pictures; PicturesChanged shows only those whose
// pixels came out different. A text or a place that is already shown is not set again, so an
// unchanged pass lays out and repaints nothing.
ImageBox& TForm1::ImageControl(display::DisplayImage image) {
  static_assert(std::size(kImageControls) == std::tuple_size_v<decltype(drawnFrom_)>);
  const std::size_t row = RowOf(kImageControls, image);
  return *(this->*kImageControls[row < std::size(kImageControls) ? row : 0].control);
}

QImage& TForm1::Image(display::DisplayImage image) {
  return ImageControl(image).Draft();
}

bool TForm1::PictureUnchanged(display::DisplayImage image, const display::PictureInputs& inputs) {
  const std::size_t row = RowOf(kImageControls, image);
  if (row >= drawnFrom_.size()) {
    return false;
  }
  std::optional<display::PictureInputs>& last = drawnFrom_[row];
  const bool unchanged =
      last.has_value() && last->Same(inputs) && ImageControl(image).ShowsLastDraft();
  last = inputs;
  return unchanged;
}

void TForm1::SetEditText(display::DisplayEdit edit, const QString& text) {
  const std::size_t row = RowOf(kEditControls, edit);
  if (row < std::size(kEditControls)) {
    QLineEdit* control = this->*kEditControls[row].control;
    if (control->text() != text) {
      control->setText(text);
    }
  }
}

void TForm1::SetCurrentMarker(const QString& caption, int left) {
  if (Label22->text() == caption && Label22->x() == left) {
    return;  // its width already fits this text
  }
  Label22->setText(caption);
  Label22->move(left, Label22->y());
  FitLabelToText(*Label22);
}

void TForm1::SelectOption(display::DisplayOption option, int index) {
  const std::size_t row = RowOf(kOptionControls, option);
  if (row < std::size(kOptionControls)) {
    (this->*kOptionControls[row].control)->SetItemIndex(index);  // the same item: no change
  }
}

void TForm1::PicturesChanged() {
  for (const auto& row : kImageControls) {
    (this->*row.control)->Commit();
  }
}

}  // namespace zornik::ui
