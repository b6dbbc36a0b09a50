#include "ui/Look.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QFontInfo>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>

namespace zornik::ui {
namespace {

QFont Font(const QStringList& families, int pixels) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixels);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

constexpr char kMsSansSerif[] = "MS Sans Serif";

// MS Sans Serif at its own size; a stand-in (Liberation Sans, Arial: wider letters) one pixel
// smaller, which keeps the narrowest captions ("18В" in 19 pixels, "0%" in 14) inside their
// controls.
QFont SansFont(int pixels) {
  QFont font = Font({QString::fromLatin1(kMsSansSerif), QStringLiteral("Liberation Sans"),
                     QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed")},
                    pixels);
  if (QFontInfo(font).family() != QLatin1String(kMsSansSerif)) {
    font.setPixelSize(pixels - 1);
  }
  return font;
}

}  // namespace

QFont FormFont() {
  return SansFont(11);
}

QFont LargeFormFont() {
  return SansFont(13);
}

QFont SerifFont() {
  QFont font = Font({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                     QStringLiteral("DejaVu Serif Condensed")},
                    13);
  font.setStyleHint(QFont::Serif);
  return font;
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

void ApplyLook(QApplication& app) {
  QApplication::setStyle(new ZornikStyle);
  QPalette palette = QApplication::style()->standardPalette();
  const QColor buttonFace(240, 240, 240);
  palette.setColor(QPalette::Window, buttonFace);
  palette.setColor(QPalette::Button, buttonFace);
  QApplication::setPalette(palette);
  QApplication::setFont(FormFont());
  app.setApplicationName(QStringLiteral("zornik"));
}

}  // namespace zornik::ui
