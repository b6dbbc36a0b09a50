#include "ui/Unit1.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include "monitor/MonitorEngine.h"
#include "ui/Look.h"
#include "ui/Place.h"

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

TForm1::TForm1(const Parts& parts, const EngineFactory& makeEngine) : parts_(parts) {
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
  engine_ = &makeEngine(Controls{*timer1Control_, *progressControl_, *treeControl_, *handOff_});
  Wire();
  // The client area is fixed; the menu bar lies above it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  move(310, 157);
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
  ProgressBar1->setRange(0, 247);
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
  Timer1->setInterval(500);
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(1000);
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

  GroupBox2 = NewGroup(Page1, "GroupBox2", "Напряжение на АКБ", 160, 8, 217, 89);
  Image2 = NewImage(GroupBox2, "Image2", DisplayImage::Image2, 6, 16);
  Label6 = NewLabel(GroupBox2, "Label6", "18В", 6, 42, 19, 13);
  Label7 = NewLabel(GroupBox2, "Label7", "22В", 54, 42, 19, 13);
  Label8 = NewLabel(GroupBox2, "Label8", "24,5В", 86, 42, 28, 13);
  Label16 = NewLabel(GroupBox2, "Label16", "30В", 166, 42, 19, 13);
  Label23 = NewLabel(GroupBox2, "Label23", "", 60, 60, 3, 13);
  Edit1 = NewEdit(GroupBox2, "Edit1", "0,0 В", 8, 60, 49, 21);

  GroupBox3 = NewGroup(Page1, "GroupBox3", "Напряжение на БП", 160, 104, 217, 89);
  Image3 = NewImage(GroupBox3, "Image3", DisplayImage::Image3, 8, 16);
  Label17 = NewLabel(GroupBox3, "Label17", "18В", 8, 42, 19, 13);
  Label18 = NewLabel(GroupBox3, "Label18", "20В", 32, 42, 19, 13);
  Label21 = NewLabel(GroupBox3, "Label21", "22В", 64, 42, 19, 13);
  Label19 = NewLabel(GroupBox3, "Label19", "26В", 128, 42, 19, 13);
  Label20 = NewLabel(GroupBox3, "Label20", "28В", 168, 42, 19, 13);
  Edit2 = NewEdit(GroupBox3, "Edit2", "0,0 В", 8, 60, 49, 21);

  GroupBox4 = NewGroup(Page1, "GroupBox4", "Ток заряда", 160, 200, 217, 81);
  Image4 = NewImage(GroupBox4, "Image4", DisplayImage::Image4, 5, 16);
  Label22 = NewLabel(GroupBox4, "Label22", "Label22", 40, 42, 38, 13);
  Edit3 = NewEdit(GroupBox4, "Edit3", "0,0 А", 8, 54, 49, 21);

  GroupBox5 = NewGroup(Page1, "GroupBox5", "Температура АКБ", 8, 160, 145, 121);
  Image6 = NewImage(GroupBox5, "Image6", DisplayImage::Image6, 109, 16);
  Edit4 = NewEdit(GroupBox5, "Edit4", "0,0 C", 16, 32, 57, 21);

  GroupBox6 = NewGroup(Page1, "GroupBox6", "Процент заряда АКБ", 8, 288, 369, 97);
  Image5 = NewImage(GroupBox6, "Image5", DisplayImage::Image5, 8, 24);
  Label3 = NewLabel(GroupBox6, "Label3", "0%", 8, 50, 14, 13);
  Label2 = NewLabel(GroupBox6, "Label2", "25%", 88, 50, 20, 13);
  Label4 = NewLabel(GroupBox6, "Label4", "50%", 176, 50, 20, 13);
  Label5 = NewLabel(GroupBox6, "Label5", "100%", 335, 50, 26, 13);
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
  Journal1 = menuBar()->addMenu(QString::fromUtf8("Журнал"));
  Journal1->setObjectName(QStringLiteral("Journal1"));
  N4 = Journal1->addAction(QString::fromUtf8("События..."));
  N4->setObjectName(QStringLiteral("N4"));
  N5 = Journal1->addAction(QString::fromUtf8("История..."));
  N5->setObjectName(QStringLiteral("N5"));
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
  connect(N4, &QAction::triggered, this, &TForm1::JournalRequested);
  connect(N5, &QAction::triggered, this, &TForm1::HistoryRequested);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TForm1::FormCreate() {
  display::DrawInitialLamps(Image1->Picture());
  Image1->update();
  parts_.Device.Change([](DeviceState& s) { s.CapacityAh = 4; });
}

void TForm1::ShowJournalProblem(const QString& problem) {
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

// The display draws each pass on drafts of the pictures; PicturesChanged shows only those whose
// pixels came out different. A text or a place that is already shown is not set again, so an
// unchanged pass lays out and repaints nothing.
ImageBox& TForm1::ImageControl(display::DisplayImage image) {
  ImageBox* const boxes[] = {Image1, Image2, Image3, Image4, Image5, Image6};
  const int index = static_cast<int>(image) - static_cast<int>(display::DisplayImage::Image1);
  return *boxes[index >= 0 && index < static_cast<int>(std::size(boxes)) ? index : 0];
}

QImage& TForm1::Image(display::DisplayImage image) {
  return ImageControl(image).Draft();
}

bool TForm1::PictureUnchanged(display::DisplayImage image, const display::PictureInputs& inputs) {
  const auto index = static_cast<std::size_t>(static_cast<int>(image) - 1) % drawnFrom_.size();
  std::optional<display::PictureInputs>& last = drawnFrom_[index];
  const bool unchanged =
      last.has_value() && last->Same(inputs) && ImageControl(image).ShowsLastDraft();
  last = inputs;
  return unchanged;
}

void TForm1::SetEditText(display::DisplayEdit edit, const QString& text) {
  using display::DisplayEdit;
  QLineEdit* const edits[] = {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7};
  const int index = static_cast<int>(edit) - static_cast<int>(DisplayEdit::Edit1);
  if (index >= 0 && index < static_cast<int>(std::size(edits)) && edits[index]->text() != text) {
    edits[index]->setText(text);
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
  RadioGroup* const groups[] = {RadioGroup1, RadioGroup2, RadioGroup3};
  const auto group = static_cast<std::size_t>(option) - 1;  // RadioGroup1 is 1
  if (group < std::size(groups)) {
    groups[group]->SetItemIndex(index);  // the item already selected: nothing changes
  }
}

void TForm1::PicturesChanged() {
  for (ImageBox* image : {Image1, Image2, Image3, Image4, Image5, Image6}) {
    image->Commit();
  }
}

}  // namespace zornik::ui
