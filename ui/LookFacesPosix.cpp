// Linux: MS Sans Serif where it is installed, otherwise metric-compatible stand-ins (Liberation
// Sans, Arial: wider letters, so a pixel smaller); Times New Roman or its metric-compatible
// stand-ins.
#include "ui/LookFaces.h"

namespace zornik::ui {

const LookFaces& PlatformFaces() {
  static const LookFaces faces{
      {QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
       QStringLiteral("DejaVu Sans Condensed")},
      {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
       QStringLiteral("DejaVu Serif Condensed")}};
  return faces;
}

}  // namespace zornik::ui
