#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer and runs each for the given number of seconds
# (default 60), starting from its seed corpus. Findings land in build/fuzz/findings/<target>/;
# new interesting inputs in build/fuzz/corpus/<target>/ (copy the small ones worth keeping into
# tests/fuzz/<target>/corpus/). An input that takes over 2 s counts as a finding.
# Usage: scripts/fuzz.sh [seconds] [target-name ...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVAT_FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${1:-60}
shift || true

"$root/scripts/install-deps.sh" clang libclang-rt-14-dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVAT_FUZZ=ON -DKORVAT_BENCHMARKS=OFF -DBUILD_TESTING=OFF
if (($# > 0)); then
  cmake --build "$build" --parallel "$(nproc)" --target "${@/#/fuzz_}"
  targets=("$@")
else
  cmake --build "$build" --parallel "$(nproc)"
  mapfile -t targets < <(find "$build/tests/fuzz" -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x \
    -printf '%f\n' | sed 's/^fuzz_//' | sort)
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
status=0
for name in "${targets[@]}"; do
  exe=$(find "$build/tests/fuzz" -type f -name "fuzz_$name" | head -1)
  seeds=$(find "$root/tests/fuzz" -type d -path "*/$name/corpus" | head -1)
  work=$build/corpus/$name
  findings=$build/findings/$name
  mkdir -p "$work" "$findings"
  echo "== $name for ${seconds}s"
  "$exe" "$work" ${seeds:+"$seeds"} -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 || status=1
done
exit $status
