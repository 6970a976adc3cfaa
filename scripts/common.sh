# Shared by the scripts: package installation and the build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${GUICHE_BUILD_DIR:-$ROOT/build}

# Debian packages the build, the kiosk and the tests need.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libqt6sql6-ibase
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  libgtest-dev googletest
  cups cups-bsd cups-client printer-driver-cups-pdf poppler-utils libcups2-dev libcupsimage2-dev
  cups-ipp-utils libfaketime
  tesseract-ocr tesseract-ocr-por
  xvfb xauth xdotool fonts-liberation fonts-dejavu-core
  cage xwayland qt6-wayland grim openbox x11-utils
  procps iproute2 iptables socat
  dpkg-dev file desktop-file-utils lintian
  clang-14 libclang-rt-14-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# GUICHE_WERROR=ON (scripts/test sets it) makes every compiler warning an
# error, so a new warning fails the run; other builds only print it.
werror_flag() { echo "-DCMAKE_COMPILE_WARNING_AS_ERROR=${GUICHE_WERROR:-OFF}"; }

build_all() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$(werror_flag)" >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
}
