#!/usr/bin/env bash
# Regenerates the volume samples in examples/ (a TIFF stack, a NIfTI volume and a DICOM series).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/examples

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAT_BENCHMARKS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target korvat_volume_examples
"$build/bench/tessaron/korvat_volume_examples" "$root/examples"
