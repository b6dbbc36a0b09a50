#include "ui/Look.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "ui/LookFaces.h"
#include "ui/display/Gauges.h"

namespace zornik::ui {
namespace {

// A caption of the windows' layout and the width its control gives it.
struct Caption {
  const char* text;
  int room;
};

// The captions with the least room to spare, one set per font: Label6 and Label3 of the main
// window (the first scale captions of the battery voltage and charge level gauges) in the sans
// font, Label1 (the device-list header) in the serif one.
constexpr Caption kSansTightest[] = {{display::kBatteryVoltageGauge.captions[0].text, 19},
                                     {display::kChargePercentGauge.captions[0].text, 14}};
constexpr Caption kSerifTightest[] = {{"Используемое устройство:", 150}};

// The first of `faces` the system has, at the size `pixels` the windows are laid out for when the
// tightest captions fit there, else as many pixels smaller (at most two) as they need. MS Sans
// Serif and Times New Roman, and their successors, fit at that size; a stand-in with wider letters,
// or one a system draws with wider hinted advances, comes out a pixel smaller.
template <std::size_t N>
QFont FittingFont(const QStringList& faces, QFont::StyleHint hint, int pixels,
                  const Caption (&tightest)[N]) {
  QFont font;
  font.setFamilies(faces);
  font.setStyleHint(hint);
  for (int size = pixels; size >= pixels - 2; --size) {
    font.setPixelSize(size);
    const QFontMetrics metrics(font);
    if (std::all_of(std::begin(tightest), std::end(tightest), [&metrics](const Caption& c) {
          return metrics.horizontalAdvance(QString::fromUtf8(c.text)) <= c.room;
        })) {
      break;
    }
  }
  return font;
}

QFont SansFont() {
  return FittingFont(PlatformFaces().sans, QFont::SansSerif, kFormFontPixels, kSansTightest);
}

}  // namespace

QFont FormFont() {
  return SansFont();
}

// The same face, as many pixels smaller than 13 as the form font is smaller than 11.
QFont LargeFormFont() {
  QFont font = SansFont();
  font.setPixelSize(font.pixelSize() + kLargeFormFontPixels - kFormFontPixels);
  return font;
}

QFont SerifFont() {
  return FittingFont(PlatformFaces().serif, QFont::Serif, kSerifFontPixels, kSerifTightest);
}

ZornikStyle::ZornikStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QRect ZornikStyle::subElementRect(SubElement element, const QStyleOption* option,
                                  const QWidget* widget) const {
  switch (element) {
    case SE_TabWidgetTabContents:
      return option->rect.adjusted(kPageLeft, kPageTop, -kPageLeft, -kPageLeft);
    case SE_TabWidgetTabPane:
      return option->rect.adjusted(0, kTabHeight, 0, 0);
    case SE_TabWidgetTabBar: {
      const QRect bar = QProxyStyle::subElementRect(element, option, widget);
      return {option->rect.left() + 2, option->rect.top(), bar.width(), kTabHeight + 2};
    }
    default:
      return QProxyStyle::subElementRect(element, option, widget);
  }
}

// A group box's caption sits in the top line of its frame, 8 pixels from the left edge; the
// controls inside are placed from the box's top-left corner.
QRect ZornikStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                  SubControl sub, const QWidget* widget) const {
  if (control == CC_GroupBox) {
    if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
      const int textHeight = box->fontMetrics.height();
      const QRect& r = box->rect;
      switch (sub) {
        case SC_GroupBoxFrame:
          return r.adjusted(0, textHeight / 2, 0, 0);
        case SC_GroupBoxLabel:
          return {r.left() + kCaptionLeft, r.top(),
                  box->fontMetrics.horizontalAdvance(box->text) + 2 * kCaptionPadding, textHeight};
        case SC_GroupBoxContents:
          return r.adjusted(2, textHeight, -2, -2);
        default:
          break;
      }
    }
  }
  return QProxyStyle::subControlRect(control, option, sub, widget);
}

void ZornikStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
  const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
  if (control != CC_GroupBox || box == nullptr || box->text.isEmpty()) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // An etched frame, then the caption on the window colour over its top line.
  const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
  qDrawShadeRect(painter, frame, box->palette, true, 1, 0);
  const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
  painter->fillRect(label, box->palette.window());
  drawItemText(painter, label, Qt::AlignCenter | Qt::TextHideMnemonic, box->palette,
               (box->state & State_Enabled) != 0, box->text, QPalette::WindowText);
}

// Fusion draws the pane and the selected tab in a colour a little lighter than the button face:
// its frame is kept, and what lies inside the frame lines is filled with the window's colour.
void ZornikStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  if (element == PE_FrameTabWidget) {
    painter->fillRect(option->rect.adjusted(2, 2, -2, -3), option->palette.window());
  }
}

void ZornikStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  QProxyStyle::drawControl(element, option, painter, widget);
  const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
  if (element == CE_TabBarTabShape && tab != nullptr && (tab->state & State_Selected) != 0 &&
      tab->shape == QTabBar::RoundedNorth) {
    painter->fillRect(option->rect.adjusted(2, 2, -2, 0), option->palette.window());
  }
}

QIcon ProgramIcon() {
  QIcon icon;
#ifdef ZORNIK_ICON_SIZES
  for (const QString& size : QStringLiteral(ZORNIK_ICON_SIZES).split(u' ')) {
    icon.addFile(QStringLiteral(":/zornik/zornik-%1.png").arg(size));
  }
#endif
  return icon;
}

void ApplyLook(QApplication& app) {
  QApplication::setStyle(new ZornikStyle);
  QPalette palette = QApplication::style()->standardPalette();
  const QColor buttonFace(240, 240, 240);
  palette.setColor(QPalette::Window, buttonFace);
  palette.setColor(QPalette::Button, buttonFace);
  QApplication::setPalette(palette);
  QApplication::setFont(FormFont());
  app.setApplicationName(QStringLiteral("zornik"));
  QApplication::setWindowIcon(ProgramIcon());
}

}  // namespace zornik::ui
