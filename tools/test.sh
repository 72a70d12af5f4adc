#!/usr/bin/env bash
# Installs what is missing, builds the release tree and the sanitizer tree
# (AddressSanitizer + UndefinedBehaviorSanitizer), and runs every test.
# Exits non-zero when any build step or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
jobs=$(nproc)

echo "== release build =="
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVEXA_WERROR=ON
cmake --build build/release -j "$jobs"
echo "== release tests =="
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== sanitizer build (ASan + UBSan) =="
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON -DVEXA_WERROR=ON
cmake --build build/asan -j "$jobs"
echo "== sanitizer tests =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build: capture engine, playback engine and live display =="
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVEXA_SANITIZE_THREAD=ON -DVEXA_WERROR=ON
cmake --build build/tsan -j "$jobs" --target capture_tests review_core_tests display_tests
echo "== ThreadSanitizer tests =="
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L "capture|review|display"
