#!/usr/bin/env bash
# Builds the agent and runs it; under a virtual display and a private session bus when there is no
# display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quorvex-desktop

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/quorvex-desktop "$@"
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -noreset" ./build/quorvex-desktop "$@"
