// The once-a-second display of the main window: the five gauges, the seven status lamps, the
// readouts and the three option lists, drawn from one copy of the device state per pass.
//
// The window owns the controls and implements DisplayView; these routines draw into its images
// and hand it the texts. They run on the user-interface thread only.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

#include "monitor/SharedDeviceState.h"
#include "ui/display/NumberText.h"

namespace zornik::display {

// The drawing surfaces of the first page. Each is an off-screen ARGB32 bitmap of a fixed size
// that keeps its picture between passes.
enum class DisplayImage {
  Image1 = 1,  // status lamps, 25 x 113, transparent between the lamps
  Image2,      // battery voltage bar, 202 x 25
  Image3,      // supply voltage bar, 202 x 25
  Image4,      // charge current bar, 206 x 25
  Image5,      // charge level bar, 353 x 25
  Image6,      // thermometer, 30 x 97
};

// The option lists of the second page whose selection the display sets.
enum class DisplayOption {
  BatteryPolicy = 1,  // RadioGroup1: disconnect at discharge (0) or always connected (1)
  Backlight,          // RadioGroup2: automatic (0) or always on (1)
  Buzzer,             // RadioGroup3: off (0) or on (1)
};

// The edit boxes whose texts the display writes.
enum class DisplayEdit {
  Edit1 = 1,  // battery voltage
  Edit2,      // supply voltage
  Edit3,      // charge current
  Edit4,      // temperature (written only while online with the sensor bit set)
  Edit5,      // charge level
  Edit6,      // capacity (page 2)
  Edit7,      // low-battery threshold (page 2)
};

QSize DisplayImageSize(DisplayImage image);
// A new image of the right size and format, fully transparent (what an image shows before the
// first drawing).
QImage NewDisplayImage(DisplayImage image);

// What a picture of a pass is drawn from: the pass's copy of the device state, and Online as the
// gauge (or the lamps) read it.
struct PictureInputs {
  DeviceState State;
  bool Online = false;

  // The same inputs bit for bit (SameBits: -0 and 0 differ, a NaN equals the same NaN).
  bool Same(const PictureInputs& other) const;
};

// What the main window provides to the display.
class DisplayView {
 public:
  virtual ~DisplayView() = default;

  // The window's bitmap behind the image control; it must keep its picture between calls.
  // Use NewDisplayImage() to create it.
  virtual QImage& Image(DisplayImage image) = 0;
  virtual void SetEditText(DisplayEdit edit, const QString& text) = 0;
  // The marker caption of the charge current gauge (Label22): its text and its Left position in
  // the coordinates of GroupBox4.
  virtual void SetCurrentMarker(const QString& caption, int left) = 0;
  // Selects item `index` (0 or 1) of an option list. The window sets the selection WITHOUT
  // running the list's write handler: a display refresh never writes to the device. Selecting the
  // item already selected changes nothing.
  virtual void SelectOption(DisplayOption option, int index) = 0;
  // The images were redrawn: show them again. Called once at the end of each pass.
  virtual void PicturesChanged() = 0;
  // Asked before a picture of a pass is drawn, with what it would be drawn from: true when the
  // view still shows the picture that the same inputs drew and nothing has drawn on it since, so
  // that drawing it again could change no pixel. The pass then leaves the picture alone and only
  // sets the texts that go with it. A view that keeps no such record answers false, and every
  // picture is drawn.
  virtual bool PictureUnchanged(DisplayImage image, const PictureInputs& inputs) {
    static_cast<void>(image);
    static_cast<void>(inputs);
    return false;
  }
};

// Lamp i is drawn with Ellipse(5, 2 + 16 i, 17, 14 + 16 i) on Image1 and shows bit i of
// StatusBits (i = 0..6).
inline constexpr int kLampCount = 7;

// FormCreate's lamps: the seven lamps dark (brush clMaroon, black pen) on Image1.
void DrawInitialLamps(QImage& image1);

// The five gauge routines (their descriptions are in Gauges.h). Each takes the copy of the device
// state of the current pass and Online as read for it.
void DrawSupplyVoltageGauge(const DeviceState& state, bool online, DisplayView& view,
                            const NumberSeparators& separators);
void DrawBatteryVoltageGauge(const DeviceState& state, bool online, DisplayView& view);
void DrawChargeCurrentGauge(const DeviceState& state, bool online, DisplayView& view,
                            const NumberSeparators& separators);
void DrawChargePercentGauge(const DeviceState& state, bool online, DisplayView& view,
                            const NumberSeparators& separators);
void DrawTemperatureGauge(const DeviceState& state, bool online, DisplayView& view,
                          const NumberSeparators& separators);

// The seven lamps from StatusBits while online, all dark otherwise.
void DrawStatusLamps(const DeviceState& state, bool online, QImage& image1);

// One pass: copies the device state once under its lock, then draws the five gauges (supply,
// battery, current, level, temperature), writes Edit6 and Edit7, sets the three option lists,
// draws the lamps, and calls view.PicturesChanged(). `online` is the link's Online flag, read
// anew for each gauge and for the lamps. A picture that the view reports unchanged for its
// inputs (DisplayView::PictureUnchanged) is not drawn again; its gauge's texts are still set. The
// first form uses the user's regional settings (QLocale::system()).
void RefreshDisplay(const SharedDeviceState& device, const std::atomic<bool>& online,
                    DisplayView& view);
void RefreshDisplay(const SharedDeviceState& device, const std::atomic<bool>& online,
                    DisplayView& view, const NumberSeparators& separators);

}  // namespace zornik::display
