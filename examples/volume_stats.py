"""Summary statistics of a 3D volume, slice by slice."""

from __future__ import annotations

import math
from dataclasses import dataclass


@dataclass(frozen=True)
class SliceStats:
    index: int
    mean: float
    spread: float
    maximum: float


def slice_stats(index: int, values: list[float]) -> SliceStats:
    # An empty slice counts as all zeros.
    if not values:
        return SliceStats(index, 0.0, 0.0, 0.0)
    mean = sum(values) / len(values)
    spread = math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))
    return SliceStats(index, mean, spread, max(values))


def volume_stats(volume: list[list[float]], threshold: float = 1.5e-3) -> list[SliceStats]:
    """Statistics of every slice whose maximum exceeds `threshold`."""
    stats = [slice_stats(i, values) for i, values in enumerate(volume)]
    return [s for s in stats if s.maximum > threshold]


if __name__ == "__main__":
    demo = [[0.0, 0.5, 1.0], [], [2.0, 2.0, 0x1F]]
    for row in volume_stats(demo):
        print(f"slice {row.index}: mean={row.mean:.3f} spread={row.spread:.3f} max={row.maximum}")
