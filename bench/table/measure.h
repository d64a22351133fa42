#pragma once
// Time and resident memory of one run of a job, for ratios against a baseline run beside it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include <malloc.h>
#include <unistd.h>

namespace korvat::bench {

/// Resident memory of the process in bytes.
inline std::int64_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

struct Measurement {
    double seconds = 0;
    std::int64_t peak_bytes = 0; ///< highest resident memory during the run, above the start
};

/// Runs `job` once, sampling resident memory every millisecond on a helper thread.
template <class Job>
Measurement measure(Job&& job)
{
    // Memory freed by earlier runs goes back to the system first, or this run would reuse it unseen.
    ::malloc_trim(0);
    const std::int64_t start = resident_bytes();
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> peak{start};
    std::thread sampler([&] {
        while (!done.load()) {
            const std::int64_t now = resident_bytes();
            if (now > peak.load())
                peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    job();
    const auto t1 = std::chrono::steady_clock::now();
    done.store(true);
    sampler.join();
    const std::int64_t end = resident_bytes();
    return {std::chrono::duration<double>(t1 - t0).count(), std::max(peak.load(), end) - start};
}

} // namespace korvat::bench
