# Installs the Debian packages the project needs. Sourced by scripts/test.sh and scripts/run.sh.
# Runs `apt-get update` once, and only when something is missing.

ZORNIK_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache socat
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mbpoll
  xvfb xauth xdotool libxcb1-dev fonts-dejavu-core fonts-liberation
  librsvg2-bin
  trayer dunst dbus
  locales
)

# Debian's clients of the two protocols the monitor serves, as real peers in the tests: upsc and
# upsmon (nut-client, never nut-server: the monitor is the server) and promtool (prometheus).
# Each package brings a service as well, which its postinst enables and starts where systemd runs:
# prometheus.service would listen on port 9090 and scrape, nut-monitor.service would look for UPSes
# to watch. So where systemd runs, such a package's service is masked before the package is
# installed: it starts neither then nor at any boot, and the tests run the programs themselves.
# Without systemd (a container) nothing starts them: invoke-rc.d finds no runlevel to start them
# in. A package already installed is left as it is: it may be in use on this machine.
# Each as package:service.
ZORNIK_PEER_PACKAGES=(nut-client:nut-monitor.service prometheus:prometheus.service)

zornik_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

zornik_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# zornik_install PACKAGE...: installs those of the given packages that are missing.
zornik_install() {
  local missing=()
  local p
  for p in "$@"; do
    zornik_installed "$p" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    zornik_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    zornik_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
}

# The Russian locale, so that number formats can be checked the way an operator there sees them.
zornik_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
    zornik_sudo sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | zornik_sudo tee -a /etc/locale.gen >/dev/null
    zornik_sudo locale-gen >/dev/null
  fi
}

# The protocol clients, their services masked first when they are new here (see above).
zornik_install_peers() {
  local pair packages=()
  for pair in "${ZORNIK_PEER_PACKAGES[@]}"; do
    packages+=("${pair%%:*}")
    if ! zornik_installed "${pair%%:*}" && [ -d /run/systemd/system ]; then
      zornik_sudo systemctl mask --quiet "${pair#*:}"
    fi
  done
  zornik_install "${packages[@]}"
}

# Every compile goes through ccache, its cache in ~/.cache/zornik/ccache, kept between runs on one
# machine: a clone compiles only what changed since any clone on this machine compiled it (paths
# inside the clone are hashed relative to it, so another folder hits the same entries). Taken by
# every build folder configured after this (CMake reads the launcher from the environment).
zornik_ccache() {
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zornik/ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-6G}
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
}

zornik_deps() {
  zornik_install "${ZORNIK_PACKAGES[@]}"
  zornik_install_peers
  zornik_locale
  zornik_ccache
}

# zornik_build_release DIR TARGET...: a Release build of the programs alone (no tests, no benchmarks).
zornik_build_release() {
  local dir=$1
  shift
  echo "Building ($dir)..."
  mkdir -p "$(dirname "$dir")"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZORNIK_BUILD_TESTS=OFF -DZORNIK_BUILD_BENCH=OFF >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" --target "$@" >"$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; return 1; }
}
