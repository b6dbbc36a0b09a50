// Linux: MS Sans Serif where it is installed; otherwise metric-compatible stand-ins with wider
// letters (Liberation Sans, Arial), one pixel smaller.
#include "ui/LookFaces.h"

namespace zornik::ui {

const LookFaces& PlatformFaces() {
  static const LookFaces faces{
      {QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
       QStringLiteral("DejaVu Sans Condensed")},
      {QStringLiteral("MS Sans Serif")},
      {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
       QStringLiteral("DejaVu Serif Condensed")}};
  return faces;
}

}  // namespace zornik::ui
