#!/usr/bin/env bash
# Installs what is missing, builds a release build and opens the preview window with the given files,
# or with the sample files in examples/ when none are given.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/release

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAT_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target korvat-preview

if (($# == 0)); then
  mapfile -t files < <(find "$root/examples" -maxdepth 1 -type f | sort)
  set -- "${files[@]}"
fi
exec "$build/app/korvat-preview/korvat-preview" "$@"
