// A small drawing surface over a QImage with the rectangle, ellipse and line rules of the gauges
// and lamps. Pixels are set one by one; QPainter's pen rules (which differ) are not used.
#pragma once

#include <QImage>
#include <QRgb>

namespace zornik::display {

// The named colours of the gauges and lamps (opaque).
inline constexpr QRgb clBtnFace =
    0xFFF0F0F0;  // button face: RGB(240, 240, 240), as on Windows 10/11
inline constexpr QRgb clMedGray = 0xFFA0A0A4;  // RGB(160, 160, 164)
inline constexpr QRgb clRed = 0xFFFF0000;      // RGB(255, 0, 0)
inline constexpr QRgb clYellow = 0xFFFFFF00;   // RGB(255, 255, 0)
inline constexpr QRgb clLime = 0xFF00FF00;     // RGB(0, 255, 0)
inline constexpr QRgb clBlack = 0xFF000000;    // RGB(0, 0, 0)
inline constexpr QRgb clMaroon = 0xFF800000;   // RGB(128, 0, 0)
inline constexpr QRgb clWhite = 0xFFFFFFFF;    // RGB(255, 255, 255)
inline constexpr QRgb clTransparent = 0x00000000;

// Draws on an image it does not own. The image is converted to Format_ARGB32 if it has another
// format, and detached once (made its own copy if it was shared); while the canvas lives, the
// image must not be changed other than through it. Everything outside the image is clipped. A new
// canvas has a black one-pixel solid pen, a white brush and the current point at (0, 0).
class Canvas {
 public:
  explicit Canvas(QImage& image);

  void SetPenColor(QRgb color) { pen_ = color; }
  void SetBrushColor(QRgb color) { brush_ = color; }
  QRgb PenColor() const { return pen_; }
  QRgb BrushColor() const { return brush_; }

  // Outlines with the pen and fills with the brush the pixels X1..X2-1 x Y1..Y2-1. Reversed
  // corners are put in order first (Rectangle(4, 4, 3, 21) covers column 3); X1 == X2 or
  // Y1 == Y2 draws nothing.
  void Rectangle(int x1, int y1, int x2, int y2);

  // The ellipse inscribed in the box that Rectangle(x1, y1, x2, y2) covers: a pixel belongs to
  // it when its centre lies inside the ellipse through the box's edges; the pixels of it that
  // touch (side by side) a pixel outside it form the one-pixel rim drawn with the pen, the others
  // are filled with the brush. A 12 x 12 box gives a circle 12 pixels across whose rows are
  // 4, 8, 10, 10, 12, 12, 12, 12, 10, 10, 8 and 4 pixels wide.
  void Ellipse(int x1, int y1, int x2, int y2);

  // Sets the current point.
  void MoveTo(int x, int y);
  // A one-pixel line (Bresenham) from the current point to (x, y), leaving out (x, y), which
  // becomes the current point.
  void LineTo(int x, int y);

 private:
  void Plot(int x, int y, QRgb color);
  void Span(int x1, int x2, int y, QRgb color);  // x1..x2 inclusive, clipped
  QRgb* Row(int y) const { return reinterpret_cast<QRgb*>(bits_ + y * stride_); }

  QImage& image_;
  uchar* bits_ = nullptr;  // the image's pixels and size, taken once
  qsizetype stride_ = 0;
  int width_ = 0;
  int height_ = 0;
  QRgb pen_ = clBlack;
  QRgb brush_ = clWhite;
  int x_ = 0;
  int y_ = 0;
};

}  // namespace zornik::display
