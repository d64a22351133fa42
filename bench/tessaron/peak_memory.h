#pragma once
// The process's peak resident memory, as the kernel records it, for the volume benchmarks' counters.

#include <fstream>
#include <string>

namespace korvat::bench {

/// Starts a new peak: the kernel's high-water mark drops to what is resident now.
inline void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// The peak resident memory since the last reset, in MiB (0 where the kernel does not say).
inline double peak_memory_mb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

} // namespace korvat::bench
