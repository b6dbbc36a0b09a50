#include "ui/Unit3.h"

#include <QCloseEvent>
#include <QLineEdit>

#include "ui/Look.h"

namespace zornik::ui {
namespace {

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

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
  for (int n = 1; n <= kPortCount; ++n) {
    ComboBox1->addItem(QStringLiteral("COM%1").arg(n));
  }
  SetSelectedIndex(*ComboBox1, -1);
  LoadPortSettings();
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
  const std::optional<std::string> text = ReadConfigText(parts_.ConfigPath);
  if (!text) {
    parts_.Messages.ShowMessage(kMessageConfigAccess);
    return;
  }
  ParsePortSettings(*text, parts_.Settings);
  SetSelectedIndex(*ComboBox1, parts_.Settings.PortIndex);
  SetSelectedIndex(*ComboBox2, parts_.Settings.BaudIndex);
  if (parts_.Flags.PortOpen.load()) {
    parts_.Port.ApplyBaudRate(parts_.Settings.BaudIndex);
  }
}

void TForm3::SavePortSettings() {
  const PortSettings& inUse = parts_.Settings;
  const std::string text =
      FormatPortSettings(SavedIndex(SelectedIndex(*ComboBox1), inUse.PortIndex),
                         SavedIndex(SelectedIndex(*ComboBox2), inUse.BaudIndex));
  if (!SaveConfigText(parts_.ConfigPath, text)) {
    parts_.Messages.ShowMessage(kMessageConfigAccess);
    return;
  }
  LoadPortSettings();
  hide();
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
