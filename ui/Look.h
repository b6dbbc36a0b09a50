// The look of the windows: the style, the button-face colour and the fonts. The faces are chosen
// per system (LookFaces.h): MS Sans Serif and Times New Roman, which the windows are laid out
// for, or their successors where the system has them, otherwise metric-compatible stand-ins, so
// that every caption is drawn whole in one face and stays inside its control.
#pragma once

#include <QFont>
#include <QIcon>
#include <QProxyStyle>

class QApplication;

namespace zornik::ui {

// The sizes in pixels that the windows are laid out for.
inline constexpr int kFormFontPixels = 11;       // MS Sans Serif 8 pt
inline constexpr int kLargeFormFontPixels = 13;  // MS Sans Serif 10 pt
inline constexpr int kSerifFontPixels = 13;      // Times New Roman 10 pt

// The windows' default font: MS Sans Serif, 11 pixels high (8 pt), or what stands in for it
// (LookFaces.h), at the size where the tightest captions fit.
QFont FormFont();
// The same face at 13 pixels (10 pt), less as much as the form font: the capacity and threshold
// readouts.
QFont LargeFormFont();
// Times New Roman, 13 pixels (10 pt), or what stands in for it, at the size where the device
// list's header fits: that header.
QFont SerifFont();

// Fusion with three traits that the windows' layout counts on: the notebook's pages begin 4 pixels
// right of and 24 pixels below its top-left corner (and leave 4 pixels at the right and bottom); a
// group box's caption sits in the top line of its frame; and the notebook's pane and its selected
// tab are filled with the window's colour (the button face), not Fusion's lighter pane colour, so
// the pages, their group boxes and the gauges' own background are one colour.
class ZornikStyle : public QProxyStyle {
 public:
  static constexpr int kPageLeft = 4;
  static constexpr int kPageTop = 24;
  static constexpr int kTabHeight = 20;
  static constexpr int kCaptionLeft = 6;
  static constexpr int kCaptionPadding = 2;

  ZornikStyle();
  QRect subElementRect(SubElement element, const QStyleOption* option,
                       const QWidget* widget) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
};

// The program's icon (packaging/zornik.svg) in every size it was rendered in when the program was
// built; null in a build on Windows without the tools that render it.
QIcon ProgramIcon();

// ZornikStyle (over Fusion) with the system button-face colour, so that the windows look the same
// everywhere and the gauges' background matches the window's; the program's icon on every window.
void ApplyLook(QApplication& app);

}  // namespace zornik::ui
