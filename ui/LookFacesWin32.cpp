// Windows: MS Sans Serif there is a bitmap font with the letters of one code page (Western on
// most systems), so Cyrillic captions would be pieced together from other fonts. Its TrueType
// successor, Microsoft Sans Serif, has the same widths and the Cyrillic letters, and every Windows
// since 2000 has it. Under Wine, which has no Microsoft Sans Serif, Liberation Sans (Linux's
// stand-in for Arial) comes next: Wine's own Tahoma loses the left stems of Cyrillic letters below
// 11 pixels ("Н" looks like "+"), which Tahoma on Windows does not; then Tahoma and Arial. Times
// New Roman is on every Windows, with its Cyrillic letters; the others are stand-ins under Wine.
#include "ui/LookFaces.h"

namespace zornik::ui {

const LookFaces& PlatformFaces() {
  static const LookFaces faces{
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
       QStringLiteral("Tahoma"), QStringLiteral("Arial")},
      {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
       QStringLiteral("DejaVu Serif")}};
  return faces;
}

}  // namespace zornik::ui
