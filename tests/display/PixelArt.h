// Pictures written as rows of letters, for comparing a drawing with what it must cover.
#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

#include <string>
#include <vector>

#include "ui/display/Canvas.h"

namespace zornik::display::testing {

// '.' transparent (untouched), 'F' clBtnFace, 'g' clMedGray, 'R' clRed, 'Y' clYellow, 'G' clLime,
// 'B' clBlack, 'M' clMaroon, 'W' clWhite.
inline QRgb ColorOf(char letter) {
  switch (letter) {
    case 'F':
      return clBtnFace;
    case 'g':
      return clMedGray;
    case 'R':
      return clRed;
    case 'Y':
      return clYellow;
    case 'G':
      return clLime;
    case 'B':
      return clBlack;
    case 'M':
      return clMaroon;
    case 'W':
      return clWhite;
    default:
      return clTransparent;
  }
}

// A lamp, Ellipse over a 12 x 12 box: a circle 12 pixels across with a one-pixel black rim
// ('M' the brush's colour).
inline const std::vector<std::string> kLampArt = {
    "....BBBB....",  //
    "..BBMMMMBB..",  //
    ".BMMMMMMMMB.",  //
    ".BMMMMMMMMB.",  //
    "BMMMMMMMMMMB",  //
    "BMMMMMMMMMMB",  //
    "BMMMMMMMMMMB",  //
    "BMMMMMMMMMMB",  //
    ".BMMMMMMMMB.",  //
    ".BMMMMMMMMB.",  //
    "..BBMMMMBB..",  //
    "....BBBB....",  //
};

inline char LetterOf(QRgb color) {
  for (const char letter : std::string("FgRYGBMW.")) {
    if (ColorOf(letter) == color) {
      return letter;
    }
  }
  return '?';
}

inline std::vector<std::string> ArtOf(const QImage& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height(); ++y) {
    std::string row;
    for (int x = 0; x < image.width(); ++x) {
      row += LetterOf(image.pixel(x, y));
    }
    rows.push_back(row);
  }
  return rows;
}

// A transparent ARGB32 image of the given size.
inline QImage BlankImage(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// The first pixel where two images differ, as text, or empty when they are the same.
inline std::string FirstDifference(const QImage& actual, const QImage& expected) {
  if (actual.size() != expected.size()) {
    return "size differs";
  }
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      if (actual.pixel(x, y) != expected.pixel(x, y)) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               LetterOf(actual.pixel(x, y)) + ", expected " + LetterOf(expected.pixel(x, y));
      }
    }
  }
  return {};
}

}  // namespace zornik::display::testing
