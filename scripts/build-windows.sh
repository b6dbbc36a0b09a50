#!/usr/bin/env bash
# Builds the window program for 64-bit Windows: Qt for Windows once (cached outside the clone, see
# scripts/qt-windows.sh), then zornik.exe against it.
#   scripts/build-windows.sh          Qt (from the cache when there) and the program
#   scripts/build-windows.sh --qt     Qt alone
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/qt-windows.sh

zornik_qt_windows
if [ "${1:-}" = "--qt" ]; then
  exit 0
fi
