// The settings window Form3: the COM port and the baud rate, kept in "config.ini". Created hidden
// when the program starts; "Настройки..." shows it. Every way out loads the file again.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "monitor/PortSettingsFile.h"
#include "ui/Dialogs.h"

namespace zornik::ui {

inline constexpr int kForm3ClientWidth = 233;
inline constexpr int kForm3ClientHeight = 169;

class TForm3 : public QWidget {
  Q_OBJECT
 public:
  // Both must outlive the window.
  struct Parts {
    PortSettingsFile& File;
    Dialogs& Messages;
  };

  // Builds the window hidden, then runs FormCreate (which may show the file's message).
  explicit TForm3(const Parts& parts);

  // "Настройки..." in the main window: shows the window in front, active.
  void ShowWindow();

  // Handlers.
  void FormCreate();
  void FormClose();
  void Button1Click();  // "Сохранить"
  void Button2Click();  // "Выйти"

  // Loads the file (PortSettingsFile::Load) and shows the values in the boxes. A file that
  // cannot be read: the message, and the boxes keep what they show.
  void LoadPortSettings();
  // Saves the two selections (PortSettingsFile::Save), shows the values in use and hides the
  // window. A save that fails leaves the window open with the operator's choice.
  void SavePortSettings();

  // The selected index of a box: the chosen item, -1 when the edit field holds a text that is no
  // item.
  static int SelectedIndex(const QComboBox& box);
  // Selects an item; an index outside the list leaves the box without a selection.
  static void SetSelectedIndex(QComboBox& box, int index);

  QLabel* Label1;
  QLabel* Label2;
  QComboBox* ComboBox1;
  QComboBox* ComboBox2;
  QPushButton* Button1;
  QPushButton* Button2;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  template <typename Handler>
  void Run(Handler&& handler) {
    RunHandler(parts_.Messages, handler);
  }

  void ShowSettings();

  Parts parts_;
};

}  // namespace zornik::ui
