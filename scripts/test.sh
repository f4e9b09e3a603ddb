#!/usr/bin/env bash
# Builds the agent and runs every test: unit tests directly, then the tests that need a display or a
# session bus under a virtual display and a private bus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_WERROR="$werror" >/dev/null
cmake --build build

# Tests own their directories; these keep anything that slips through out of the user's home.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/runtime" NO_AT_BRIDGE=1
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

jobs=$(nproc)
ctest --test-dir build --output-on-failure -j "$jobs" -L unit
if ctest --test-dir build -N -L display | grep -q 'Total Tests: [1-9]'; then
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
    ctest --test-dir build --output-on-failure -j 2 -L display
fi

# Static checks (always in CI; QUORVEX_LINT=1 locally). The layout of every C++ file, then
# clang-tidy over src/ with the compile database of the build above: any finding fails
# (.clang-tidy turns every warning into an error).
# Then the core built with clang, where a thread-safety warning is an error.
if [ "${CI:-}" = "true" ] || [ "${QUORVEX_LINT:-0}" = "1" ]; then
  # Every C++ file as .clang-format lays it out.
  if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
    echo "clang-format: the files above differ from .clang-format (run clang-format -i on them)" >&2
    exit 1
  fi
  tidy_log="$scratch/clang-tidy.log"
  if ! run-clang-tidy -p build -j "$jobs" -quiet "^$PWD/src/" >"$tidy_log" 2>&1 ||
    grep -qE ': (warning|error): ' "$tidy_log"; then
    grep -vE '^clang-tidy|warnings? generated' "$tidy_log" >&2
    echo "clang-tidy reported findings" >&2
    exit 1
  fi
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEX_BUILD_SHELL=OFF -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_WERROR="$werror" \
    -DCMAKE_CXX_FLAGS=-Werror=thread-safety >/dev/null
  cmake --build build-clang
fi

# The core again under ThreadSanitizer (always in CI; QUORVEX_TSAN=1 locally). The shell is left out:
# GLib's futex-based locks are invisible to the sanitizer.
if [ "${CI:-}" = "true" ] || [ "${QUORVEX_TSAN:-0}" = "1" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_BUILD_SHELL=OFF \
    -DQUORVEX_SANITIZE_THREAD=ON -DQUORVEX_WERROR="$werror" >/dev/null
  cmake --build build-tsan
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L unit
fi

# The core again under AddressSanitizer + UndefinedBehaviorSanitizer (always in CI; QUORVEX_ASAN=1
# locally). The shell stays out: JavaScriptCore, built without RTTI, trips UBSan's vptr check.
if [ "${CI:-}" = "true" ] || [ "${QUORVEX_ASAN:-0}" = "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_BUILD_SHELL=OFF \
    -DQUORVEX_SANITIZE_ADDRESS=ON -DQUORVEX_WERROR="$werror" >/dev/null
  cmake --build build-asan
  ASAN_OPTIONS="detect_leaks=1 check_initialization_order=1 detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
fi

# Every fuzz target for a short run (always in CI; QUORVEX_FUZZ_SECONDS=N locally).
if [ "${CI:-}" = "true" ] || [ -n "${QUORVEX_FUZZ_SECONDS:-}" ]; then
  bash scripts/fuzz.sh "${QUORVEX_FUZZ_SECONDS:-20}"
fi
