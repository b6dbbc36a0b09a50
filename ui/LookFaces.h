// The faces that draw the windows' two fonts on this system, chosen per system (LookFacesPosix.cpp,
// LookFacesWin32.cpp): the faces the windows are laid out for, MS Sans Serif and Times New Roman,
// or the face that replaced them there, with their Cyrillic letters in the face itself; stand-ins
// after them.
#pragma once

#include <QStringList>

namespace zornik::ui {

// Each font's faces, best first (the sizes are chosen in Look.cpp).
struct LookFaces {
  QStringList sans;   // for MS Sans Serif
  QStringList serif;  // for Times New Roman
};

const LookFaces& PlatformFaces();

}  // namespace zornik::ui
