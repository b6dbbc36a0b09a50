// Windows: MS Sans Serif there is a bitmap font with the letters of one code page (Western on
// most systems), so Cyrillic captions would be pieced together from other fonts. Its TrueType
// successor, Microsoft Sans Serif, has the same widths and the Cyrillic letters, and every Windows
// since 2000 has it; Tahoma (also on every Windows, and Wine's own) and Arial follow. Times New
// Roman is on every Windows, with its Cyrillic letters.
#include "ui/LookFaces.h"

namespace zornik::ui {

const LookFaces& PlatformFaces() {
  static const LookFaces faces{
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"), QStringLiteral("Arial"),
       QStringLiteral("Liberation Sans")},
      {QStringLiteral("Microsoft Sans Serif")},
      {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
       QStringLiteral("DejaVu Serif")}};
  return faces;
}

}  // namespace zornik::ui
