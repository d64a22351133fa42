#!/usr/bin/env bash
# Installs what is missing, checks that every C++ source is laid out as .clang-format says, builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test suite; then
# builds everything once more with clang (optimised release, no sanitizers) and runs the whole suite
# there too, so that a fault that shows only with optimisation or the other compiler (or one of its
# warnings) fails as well (KORVAT_CLANG_BUILD=0 skips that build). Arguments are passed to both ctest
# runs. Fails on a layout difference, or any build or test failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVAT_TEST_BUILD_DIR:-$root/build/asan}
clang_build=${KORVAT_CLANG_BUILD_DIR:-$(dirname "$build")/clang}

"$root/scripts/install-deps.sh"

# The layout check reads only tracked files, so build trees and scratch files never count.
(cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DKORVAT_SANITIZE=ON
cmake --build "$build" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@")

if [[ ${KORVAT_CLANG_BUILD:-1} != 0 ]]; then
  cmake -S "$root" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$clang_build" --parallel "$(nproc)"
  (cd "$clang_build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@")
fi
