#!/usr/bin/env bash
# Installs the Debian 12 packages the agent and its tests need. Idempotent: when every package is
# already present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsqlite3-dev nlohmann-json3-dev libicu-dev
  libxcb1-dev libx11-dev libxss-dev libdbus-1-dev libglib2.0-dev
  libayatana-appindicator3-dev libayatana-appindicator3-1
  libbrotli-dev brotli
  clang clang-tidy clang-format
  xvfb xauth dbus x11-utils xdotool desktop-file-utils xdg-utils sqlite3 curl
  # Fuzzing: clang, its sanitizer and libFuzzer runtimes (not a dependency of clang), and llvm for the
  # symbolizer that names the frames of sanitizer reports.
  clang libclang-rt-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
