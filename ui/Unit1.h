// ui/ owns the windows: the main window and the settings window (their names fixed), the display
// behind DisplayView (display/), and each feature's windows in a folder of its own (journal/,
// history/, alerts/: the windows, their models, the tray and the notices, the command's process).
// It may include recording/, monitor/, journal/ and below, never app/: the core reaches the
// windows through ui/alerts/AlertsAccess.h and the controls.
//
// The main window Form1: the device list on the left, the notebook with the status page and the
// settings page on the right, the menu "Соединение". Its handlers are one-line calls into the
// monitoring engine and the display; it holds no engine logic.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

#include "monitor/Controls.h"
#include "monitor/LinkFlags.h"
#include "monitor/SharedDeviceState.h"
#include "ui/Dialogs.h"
#include "ui/QtControls.h"
#include "ui/Widgets.h"
#include "ui/display/Display.h"

class QAction;
class QFrame;
class QGroupBox;
class QMenu;

namespace zornik {
class MonitorEngine;
}

namespace zornik::ui {

// The main window's client area and its place on the screen.
inline constexpr int kForm1ClientWidth = 569;
inline constexpr int kForm1ClientHeight = 416;
inline constexpr char kForm1Caption[] = "ЗОРНИК        ver 1.3";

class TForm1 : public QMainWindow, public display::DisplayView {
  Q_OBJECT
 public:
  // The shared records and the message boxes; all must outlive the window.
  struct Parts {
    LinkFlags& Flags;
    SharedDeviceState& Device;
    Dialogs& Messages;
  };

  // Builds the window from its layout, with no handler connected yet: the engine is made next,
  // over the controls below, and handed to Start.
  explicit TForm1(const Parts& parts);
  ~TForm1() override;

  // Connects the handlers to `engine`, which must stay until the window's last handler has run,
  // starts Timer2 (Timer1 stays stopped) and runs FormCreate. Called once, before the window is
  // shown.
  void Start(MonitorEngine& engine);

  // The controls as the engine and the receiver see them.
  PollTimer& Timer1Control() { return *timer1Control_; }
  ProgressBar& ProgressBar1Control() { return *progressControl_; }
  DeviceList& TreeView1Control() { return *treeControl_; }
  WindowHandOff& HandOff() { return *handOff_; }

  // Handlers.
  void FormCreate();
  void FormClose();
  void N2Click();
  void Button1Click();
  void TreeView1Click();
  void Timer1Timer();
  void Timer2Timer();
  void Button2Click();
  void Button3Click();
  void UpDown1Click(bool up);
  void UpDown2Click(bool up);
  void RadioGroup1Click();
  void RadioGroup2Click();
  void RadioGroup3Click();

  // The journal's folder takes no records (`problem` says so) or takes them again (empty): the
  // status line under the client area says it, or goes.
  void ShowJournalProblem(const QString& problem);
  // Something about the journal's or the history's files to know once (a file set aside): the
  // status line says it for a minute, then what it said before, or goes.
  void ShowJournalNotice(const QString& notice);

  // The once-a-second redraw of the status page, the readouts and the option lists.
  void RefreshDisplay();

  // DisplayView: the pictures are drawn as drafts, and only what changed is shown again.
  QImage& Image(display::DisplayImage image) override;
  void SetEditText(display::DisplayEdit edit, const QString& text) override;
  void SetCurrentMarker(const QString& caption, int left) override;
  void SelectOption(display::DisplayOption option, int index) override;
  void PicturesChanged() override;
  bool PictureUnchanged(display::DisplayImage image, const display::PictureInputs& inputs) override;

  // The controls.
  QWidget* ClientArea;
  QFrame* Panel1;
  QLabel* Label1;
  QPushButton* Button1;
  QProgressBar* ProgressBar1;
  DeviceTree* TreeView1;
  QPushButton* Button2;
  QPushButton* Button3;
  QTabWidget* TabbedNotebook1;
  QWidget* Page1;
  QWidget* Page2;
  QTimer* Timer1;
  QTimer* Timer2;
  QMenu* Connection1;
  QAction* N2;
  QAction* N3;
  QAction* N7;  // "Все устройства..."
  QMenu* Journal1;
  QAction* N4;
  QAction* N5;
  QAction* N6;
  QAction* N8;  // "Сеть..."

  QGroupBox* GroupBox1;
  ImageBox* Image1;
  QLabel *Label9, *Label12, *Label11, *Label10, *Label13, *Label14, *Label15;
  QGroupBox* GroupBox2;
  ImageBox* Image2;
  QLabel *Label6, *Label7, *Label8, *Label16, *Label23;
  QLineEdit* Edit1;
  QGroupBox* GroupBox3;
  ImageBox* Image3;
  QLabel *Label17, *Label18, *Label21, *Label19, *Label20;
  QLineEdit* Edit2;
  QGroupBox* GroupBox4;
  ImageBox* Image4;
  QLabel* Label22;
  QLineEdit* Edit3;
  QGroupBox* GroupBox5;
  ImageBox* Image6;
  QLineEdit* Edit4;
  QGroupBox* GroupBox6;
  ImageBox* Image5;
  QLabel *Label3, *Label2, *Label4, *Label5;
  QLineEdit* Edit5;

  QGroupBox* GroupBox7;
  QLineEdit* Edit6;
  UpDown* UpDown1;
  RadioGroup* RadioGroup1;
  RadioGroup* RadioGroup2;
  RadioGroup* RadioGroup3;
  QGroupBox* GroupBox8;
  QLineEdit* Edit7;
  UpDown* UpDown2;

 signals:
  // The window has closed (after FormClose): the application ends.
  void Closed();
  // "Настройки...": the settings window is to be shown.
  void SettingsRequested();
  // "Журнал" → "События...": the journal window is to be shown.
  void JournalRequested();
  // "Журнал" → "История...": the history window is to be shown.
  void HistoryRequested();
  // "Журнал" → "Оповещения...".
  void AlertsRequested();
  // "Журнал" → "Сеть...": the network's servers.
  void NetworkRequested();
  // "Соединение" → "Все устройства...": the overview of the watched units.
  void OverviewRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void BuildPage1();
  void BuildPage2();
  void BuildMenu();
  void Wire();
  ImageBox& ImageControl(display::DisplayImage image);
  template <typename Handler>
  void Run(Handler&& handler) {
    RunHandler(parts_.Messages, handler);
  }

  Parts parts_;
  MonitorEngine* engine_ = nullptr;  // set by Start, before any handler is connected
  std::unique_ptr<QtPollTimer> timer1Control_;
  std::unique_ptr<QtProgressBar> progressControl_;
  std::unique_ptr<QtDeviceList> treeControl_;
  std::unique_ptr<QtWindowHandOff> handOff_;
  // What each picture was last drawn from (Image1 to Image6).
  std::array<std::optional<display::PictureInputs>, 6> drawnFrom_;
  QString journalProblem_;  // what the status line says while no notice is shown
};

}  // namespace zornik::ui
