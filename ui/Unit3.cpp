#include "ui/Unit3.h"

#include <QCloseEvent>
#include <QLineEdit>

#include "config/BaudRates.h"
#include "line/PortNames.h"
#include "ui/Look.h"
#include "ui/Place.h"

namespace zornik::ui {
namespace {

QComboBox* NewComboBox(QWidget* parent, const char* name, int left, int top, int width,
                       int height) {
  auto* box = Place(new QComboBox(parent), name, left, top, width, height);
  box->setEditable(true);  // a drop-down list with an edit field
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setMaxVisibleItems(8);
  return box;
}

}  // namespace

TForm3::TForm3(const Parts& parts) : parts_(parts) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QString::fromUtf8("Настройки"));
  // Fixed single border; the title bar has the system menu and its close box only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_QuitOnClose, false);
  setFont(FormFont());
  setFixedSize(kForm3ClientWidth, kForm3ClientHeight);
  move(489, 328);

  Label1 = Place(new QLabel(QString::fromUtf8("Порт:"), this), "Label1", 16, 16, 28, 13);
  Label2 = Place(new QLabel(QString::fromUtf8("Скорость:"), this), "Label2", 112, 16, 51, 13);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ComboBox1 = NewComboBox(this, "ComboBox1", 16, 32, 81, 21);
  ComboBox2 = NewComboBox(this, "ComboBox2", 112, 32, 89, 21);
  for (const int rate : kBaudRates) {
    ComboBox2->addItem(QString::number(rate));
  }
  SetSelectedIndex(*ComboBox2, -1);
  Button1 =
      Place(new QPushButton(QString::fromUtf8("Сохранить"), this), "Button1", 16, 104, 75, 25);
  Button2 = Place(new QPushButton(QString::fromUtf8("Выйти"), this), "Button2", 112, 104, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);

  FormCreate();
}

void TForm3::FormCreate() {
  for (int index = 0; index < kMaxComNumber; ++index) {
    ComboBox1->addItem(QString::fromStdString(ComNameOfIndex(index).value_or(std::string())));
  }
  SetSelectedIndex(*ComboBox1, -1);
  LoadPortSettings();
}

void TForm3::ShowWindow() {
  show();
  raise();
  activateWindow();
}

void TForm3::FormClose() {
  Run([this] { LoadPortSettings(); });
}

void TForm3::Button1Click() {
  Run([this] { SavePortSettings(); });
}

void TForm3::Button2Click() {
  Run([this] {
    LoadPortSettings();
    hide();
  });
}

void TForm3::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();  // the window is hidden
}

void TForm3::LoadPortSettings() {
  if (parts_.File.Load()) {
    ShowSettings();
  }
}

void TForm3::SavePortSettings() {
  if (parts_.File.Save(SelectedIndex(*ComboBox1), SelectedIndex(*ComboBox2))) {
    ShowSettings();
    hide();
  }
}

void TForm3::ShowSettings() {
  SetSelectedIndex(*ComboBox1, parts_.File.Settings().PortIndex);
  SetSelectedIndex(*ComboBox2, parts_.File.Settings().BaudIndex);
}

int TForm3::SelectedIndex(const QComboBox& box) {
  const int index = box.currentIndex();
  if (index >= 0 && box.itemText(index) == box.currentText()) {
    return index;
  }
  return box.findText(box.currentText(), Qt::MatchFixedString);
}

void TForm3::SetSelectedIndex(QComboBox& box, int index) {
  if (index >= 0 && index < box.count()) {
    box.setCurrentIndex(index);
  } else {
    box.setCurrentIndex(-1);
    box.setEditText(QString());
  }
}

}  // namespace zornik::ui
