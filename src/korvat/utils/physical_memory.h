#pragma once
// How much memory this machine has, for the bounds of readers whose output a file's bytes cannot bound.

#include <cstdint>

namespace korvat::utils {

/// Half of the machine's physical memory in bytes (1 GiB when the system does not say), read once.
/// The most one decoded picture or page may take when what a small file can claim is otherwise unbounded.
std::int64_t half_physical_memory();

} // namespace korvat::utils
