// The settings window Form3: the COM port and the baud rate, kept in "config.ini". Created hidden
// when the program starts; "Настройки..." shows it. Every way out loads the file again.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <filesystem>

#include "config/ConfigFile.h"
#include "config/PortSettings.h"
#include "monitor/LinkFlags.h"
#include "serial/FramePort.h"
#include "ui/Dialogs.h"

namespace zornik::ui {

inline constexpr int kForm3ClientWidth = 233;
inline constexpr int kForm3ClientHeight = 169;
inline constexpr int kPortCount = 255;

class TForm3 : public QWidget {
  Q_OBJECT
 public:
  struct Parts {
    PortSettings& Settings;
    FramePort& Port;
    const LinkFlags& Flags;
    Dialogs& Messages;
    // "config.ini" in the current directory, unless a test names another place.
    std::filesystem::path ConfigPath = kConfigFileName;
  };

  // Builds the window hidden, then runs FormCreate (which may show the file's message).
  explicit TForm3(const Parts& parts);

  // Handlers.
  void FormCreate();
  void FormClose();
  void Button1Click();  // "Сохранить"
  void Button2Click();  // "Выйти"

  // Reads the file into PortSettings, shows the values in the boxes and gives an open port the
  // baud rate. A file that cannot be read: the message, and nothing changes.
  void LoadPortSettings();
  // Writes the two selections, then loads the file again and hides the window. A box with no
  // item chosen writes the value in use (PortSettings; see SavedIndex), never -1. A save that
  // fails shows the message and changes nothing: the file stays as it was, the window stays open.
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

  Parts parts_;
};

}  // namespace zornik::ui
