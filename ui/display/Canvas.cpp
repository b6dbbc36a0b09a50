#include "ui/display/Canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace zornik::display {

Canvas::Canvas(QImage& image) : image_(image) {
  if (!image_.isNull() && image_.format() != QImage::Format_ARGB32) {
    image_ = image_.convertToFormat(QImage::Format_ARGB32);
  }
  if (!image_.isNull()) {
    bits_ = image_.bits();
    stride_ = image_.bytesPerLine();
    width_ = image_.width();
    height_ = image_.height();
  }
}

void Canvas::Plot(int x, int y, QRgb color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    return;
  }
  Row(y)[x] = color;
}

void Canvas::Span(int x1, int x2, int y, QRgb color) {
  if (y < 0 || y >= height_) {
    return;
  }
  x1 = std::max(x1, 0);
  x2 = std::min(x2, width_ - 1);
  if (x1 > x2) {
    return;
  }
  QRgb* line = Row(y);
  std::fill(line + x1, line + x2 + 1, color);
}

void Canvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (x2 < x1) {
    std::swap(x1, x2);
  }
  if (y2 < y1) {
    std::swap(y1, y2);
  }
  if (x1 == x2 || y1 == y2) {
    return;
  }
  const int right = x2 - 1;
  const int bottom = y2 - 1;
  // Only the rows that can be seen.
  const int first = std::max(y1, 0);
  const int last = std::min(bottom, height_ - 1);
  for (int y = first; y <= last; ++y) {
    if (y == y1 || y == bottom) {
      Span(x1, right, y, pen_);
    } else {
      Plot(x1, y, pen_);
      Span(x1 + 1, right - 1, y, brush_);
      Plot(right, y, pen_);
    }
  }
}

namespace {

// The ellipse through the edges of the box [x1, x2) x [y1, y2), tested at pixel centres in exact
// integer arithmetic: with X = 2x + 1 - (x1 + x2) and Y likewise (twice the distance of the
// centre of pixel (x, y) from the centre of the box), the pixel lies inside when
// X^2 H^2 + Y^2 W^2 <= W^2 H^2, W and H being the box's width and height.
struct EllipseBox {
  std::int64_t x1, y1, x2, y2;

  bool Inside(std::int64_t x, std::int64_t y) const {
    if (x < x1 || x >= x2 || y < y1 || y >= y2) {
      return false;
    }
    const std::int64_t w = x2 - x1;
    const std::int64_t h = y2 - y1;
    const std::int64_t dx = 2 * x + 1 - (x1 + x2);
    const std::int64_t dy = 2 * y + 1 - (y1 + y2);
    return dx * dx * h * h + dy * dy * w * w <= w * w * h * h;
  }

  bool OnRim(std::int64_t x, std::int64_t y) const {
    return !Inside(x - 1, y) || !Inside(x + 1, y) || !Inside(x, y - 1) || !Inside(x, y + 1);
  }
};

// Boxes wider than this are not drawn (far beyond any image, and the integer test stays exact).
constexpr int kMaxEllipseSide = 1 << 15;

}  // namespace

void Canvas::Ellipse(int x1, int y1, int x2, int y2) {
  if (x2 < x1) {
    std::swap(x1, x2);
  }
  if (y2 < y1) {
    std::swap(y1, y2);
  }
  if (x1 == x2 || y1 == y2) {
    return;
  }
  if (static_cast<std::int64_t>(x2) - x1 > kMaxEllipseSide ||
      static_cast<std::int64_t>(y2) - y1 > kMaxEllipseSide) {
    return;
  }
  const EllipseBox box{x1, y1, x2, y2};
  const int left = std::max(x1, 0);
  const int right = std::min(x2, width_);
  const int top = std::max(y1, 0);
  const int bottom = std::min(y2, height_);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (box.Inside(x, y)) {
        Plot(x, y, box.OnRim(x, y) ? pen_ : brush_);
      }
    }
  }
}

void Canvas::MoveTo(int x, int y) {
  x_ = x;
  y_ = y;
}

void Canvas::LineTo(int x, int y) {
  const int x0 = x_;
  const int y0 = y_;
  x_ = x;
  y_ = y;
  if (y0 == y) {  // horizontal: the clipped span, end left out
    if (x > x0) {
      Span(x0, x - 1, y, pen_);
    } else if (x < x0) {
      Span(x + 1, x0, y, pen_);
    }
    return;
  }
  if (x0 == x) {  // vertical: the clipped rows, end left out
    if (y > y0) {
      for (int row = std::max(y0, 0), end = std::min(y, height_); row < end; ++row) {
        Plot(x, row, pen_);
      }
    } else {
      for (int row = std::min(y0, height_ - 1), end = std::max(y, -1); row > end; --row) {
        Plot(x, row, pen_);
      }
    }
    return;
  }
  // Bresenham, end point left out.
  const std::int64_t dx = std::llabs(static_cast<std::int64_t>(x) - x0);
  const std::int64_t dy = -std::llabs(static_cast<std::int64_t>(y) - y0);
  const int sx = x0 < x ? 1 : -1;
  const int sy = y0 < y ? 1 : -1;
  std::int64_t err = dx + dy;
  int px = x0;
  int py = y0;
  while (px != x || py != y) {
    Plot(px, py, pen_);
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      px += sx;
    }
    if (e2 <= dx) {
      err += dx;
      py += sy;
    }
  }
}

}  // namespace zornik::display
