// zornik-grab WINDOW-ID FILE.png: saves a picture of an X window (the contents the server holds
// for it) as PNG. scripts/screenshot.sh uses it on a virtual screen.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: zornik-grab WINDOW-ID FILE.png\n");
    return 2;
  }
  const WId window = std::stoull(argv[1], nullptr, 0);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap picture = screen != nullptr ? screen->grabWindow(window) : QPixmap();
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "zornik-grab: cannot grab window %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
