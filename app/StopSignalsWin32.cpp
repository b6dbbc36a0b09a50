// On Windows a window program receives no SIGINT, SIGTERM or SIGHUP: it is asked to close through
// its window, which runs the close handler already. The end of a session closes no window: the
// program meets it on QCoreApplication::aboutToQuit (ui/Program.cpp). Nothing to watch.
#include <QSocketNotifier>
#include <QTimer>

#include "app/StopSignals.h"

namespace zornik::app {

StopSignals::StopSignals(QWidget& /*window*/) {}

StopSignals::~StopSignals() = default;

}  // namespace zornik::app
