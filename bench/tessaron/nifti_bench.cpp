// A compressed NIfTI volume of 512 x 512 x 400 int16 (a smooth pattern with noise, about 200 MB
// inflated), opened as the viewer's load does (the source, then _sample_range), and stepped one slice
// forward and backward near its end as holding an arrow key does.
//   BM_NiftiGzOpen: the open and sampling beside zlib's own sequential gzread of the whole file in
//                   the same run ("ratio" = ours / gzread).
//   BM_NiftiGzStep: per step, forward_ms and backward_ms near the last slice, and
//                   "back_vs_forward" = backward / forward (goal: at most 2).
//   BM_NiftiGzBomb: small files that claim large planes (zeros deflated about 1000:1): opened, sampled
//                   and their first slice read as a load does; "shown" is 1 when that slice was read,
//                   0 when it was refused, and "file_mb" the file's size.
//   BM_NiftiGzViewerLoad: the viewer's whole load (open, sampling, the first slice shown and fitted)
//                   of the volume above (0) and of a 2-slice 8192 x 16384 int16 file whose header
//                   scales by 2, so that each plane becomes 512 MiB of float32 (1); "cpu_ms" is the
//                   process's CPU time per load, beside "gzread_cpu_ms", zlib inflating the whole
//                   file once in the same run ("cpu_ratio" = ours / gzread).
// "peak_mb" is the process's peak resident memory during the benchmark (reset first).
#include "peak_memory.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_viewer.h>

#include <support/nifti_writer.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;

namespace {

using korvat::bench::peak_memory_mb;
using korvat::bench::reset_peak_memory;

constexpr std::int64_t SIDE = 512;
constexpr std::int64_t SLICES = 400;
constexpr std::int64_t STEPS = 4;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The CPU time of the whole process so far, in seconds.
double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const QString& volume_path()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("volume.nii.gz"));
        korvat::test::write_nifti(file, korvat::test::NiftiFixture({SIDE, SIDE, SLICES}, DT_INT16), [](std::int64_t k) {
            const std::int64_t x = k % SIDE, y = k / SIDE % SIDE, z = k / (SIDE * SIDE);
            const double smooth =
                1500.0 * std::sin(0.01 * static_cast<double>(y + 3 * z)) * std::cos(0.013 * static_cast<double>(x));
            return smooth + static_cast<double>((x * 31 + y * 17 + z * 7) % 97);
        });
        return file;
    }();
    return path;
}

// zlib alone: the whole file inflated once, front to back, as the least that sampling it can cost.
void gzread_all(const QString& path)
{
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    gzbuffer(file, 1 << 16);
    std::vector<char> buffer(SIDE * SIDE * 2);
    std::int64_t total = 0;
    int got = 0;
    while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
        total += got;
    gzclose(file);
    benchmark::DoNotOptimize(total);
}

void BM_NiftiGzOpen(benchmark::State& state)
{
    const QString& path = volume_path();
    gzread_all(path); // the page cache holds the file for both
    reset_peak_memory();
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            tessaron::NiftiSource source(path);
            benchmark::DoNotOptimize(tessaron::_sample_range(source));
            source.close();
        }
        const double seconds = seconds_since(start);
        start = Clock::now();
        gzread_all(path);
        raw += seconds_since(start);
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["gzread_ms"] = raw * 1e3 / n;
    state.counters["ratio"] = raw > 0 ? ours / raw : 0.0;
    state.counters["peak_mb"] = peak_memory_mb();
}

// Header, then `zeros` zero bytes, deflated as it goes so that no large buffer is ever held.
QString bomb_path(const std::vector<std::int64_t>& dims, double slope, std::int64_t zeros)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bomb%1.nii.gz").arg(zeros));
    korvat::test::RawNiftiFixture spec;
    spec.version = 2;
    spec.dims = dims;
    spec.slope = slope;
    const std::vector<char> header = korvat::test::raw_nifti_bytes(spec);
    gzFile file = gzopen(QFile::encodeName(path).constData(), "wb9");
    gzwrite(file, header.data(), static_cast<unsigned>(header.size()));
    const std::vector<char> block(1 << 20, 0);
    for (std::int64_t left = zeros; left > 0; left -= static_cast<std::int64_t>(block.size()))
        gzwrite(file, block.data(), static_cast<unsigned>(std::min<std::int64_t>(left, std::ssize(block))));
    gzclose(file);
    return path;
}

void BM_NiftiGzBomb(benchmark::State& state)
{
    struct Shape {
        std::vector<std::int64_t> dims;
        double slope;
        std::int64_t zeros;
    };
    const Shape shapes[] = {
        {{24000, 12000, 2}, 0.0, 576'000'000}, // one 576 MB int16 plane
        {{32768, 16384, 2}, 0.0, std::int64_t{1} << 30}, // one 1 GiB plane
        {{16384, 8192, 2}, 2.0, std::int64_t{256} << 20}, // one 256 MiB plane, scaled into float32
    };
    const Shape& shape = shapes[state.range(0)];
    const QString path = bomb_path(shape.dims, shape.slope, shape.zeros);
    reset_peak_memory();
    bool shown = false;
    for (auto _ : state) {
        tessaron::NiftiSource source(path);
        std::optional<korvat::utils::radmoor::NdArray> first; // slice 0 as the sampling read it
        try {
            benchmark::DoNotOptimize(tessaron::_sample_range(source, {}, &first));
        } catch (const std::exception&) {
        }
        try {
            benchmark::DoNotOptimize(first ? *first : source.get_slice(0));
            shown = true;
        } catch (const std::exception&) {
            shown = false;
        }
    }
    state.counters["shown"] = shown ? 1 : 0;
    state.counters["file_mb"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    state.counters["peak_mb"] = peak_memory_mb();
}

// Two 8192 x 16384 int16 planes (256 MiB each) of a pattern that deflates about 2:1, with a header
// slope of 2: each plane is shown as 512 MiB of float32. Written once, in pieces.
const QString& scaled_path()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        constexpr std::int64_t columns = 8192, rows = 16384, slices = 2;
        const QString file = dir.filePath(QStringLiteral("scaled.nii.gz"));
        korvat::test::RawNiftiFixture spec;
        spec.dims = {columns, rows, slices};
        spec.slope = 2.0;
        const std::vector<char> header = korvat::test::raw_nifti_bytes(spec);
        gzFile out = gzopen(QFile::encodeName(file).constData(), "wb1");
        gzwrite(out, header.data(), static_cast<unsigned>(header.size()));
        std::vector<std::int16_t> row(columns);
        for (std::int64_t z = 0; z < slices; ++z) {
            for (std::int64_t y = 0; y < rows; ++y) {
                for (std::int64_t x = 0; x < columns; ++x)
                    row[static_cast<std::size_t>(x)] =
                        static_cast<std::int16_t>((x / 64 + y / 64 + z * 100) % 2000 + (x * 31 + y * 17) % 97);
                gzwrite(out, row.data(), static_cast<unsigned>(row.size() * sizeof(std::int16_t)));
            }
        }
        gzclose(out);
        return file;
    }();
    return path;
}

void BM_NiftiGzViewerLoad(benchmark::State& state)
{
    const QString& path = state.range(0) == 0 ? volume_path() : scaled_path();
    gzread_all(path); // the page cache holds the file for both
    reset_peak_memory();
    double ours = 0, raw = 0, wall = 0;
    for (auto _ : state) {
        double cpu = cpu_seconds();
        const auto start = Clock::now();
        {
            tessaron::VolumeViewer viewer;
            viewer.resize(800, 600);
            viewer.load_volume(path);
            benchmark::DoNotOptimize(viewer.stored_levels());
        }
        wall += seconds_since(start);
        ours += cpu_seconds() - cpu;
        cpu = cpu_seconds();
        gzread_all(path);
        raw += cpu_seconds() - cpu;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = ours * 1e3 / n;
    state.counters["wall_ms"] = wall * 1e3 / n;
    state.counters["gzread_cpu_ms"] = raw * 1e3 / n;
    state.counters["cpu_ratio"] = raw > 0 ? ours / raw : 0.0;
    state.counters["peak_mb"] = peak_memory_mb();
}

void BM_NiftiGzStep(benchmark::State& state)
{
    const QString& path = volume_path();
    tessaron::NiftiSource source(path);
    benchmark::DoNotOptimize(tessaron::_sample_range(source)); // as the load leaves it
    reset_peak_memory();
    double forward = 0, backward = 0;
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::DoNotOptimize(source.get_slice(SLICES - 1 - STEPS));
        state.ResumeTiming();
        auto start = Clock::now();
        for (std::int64_t z = SLICES - STEPS; z < SLICES; ++z)
            benchmark::DoNotOptimize(source.get_slice(z));
        forward += seconds_since(start);
        start = Clock::now();
        for (std::int64_t z = SLICES - 2; z >= SLICES - 1 - STEPS; --z)
            benchmark::DoNotOptimize(source.get_slice(z));
        backward += seconds_since(start);
    }
    const auto steps = static_cast<double>(state.iterations() * STEPS);
    state.counters["forward_ms"] = forward * 1e3 / steps;
    state.counters["backward_ms"] = backward * 1e3 / steps;
    state.counters["back_vs_forward"] = forward > 0 ? backward / forward : 0.0;
    state.counters["peak_mb"] = peak_memory_mb();
}

} // namespace

BENCHMARK(BM_NiftiGzOpen)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NiftiGzStep)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NiftiGzBomb)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NiftiGzViewerLoad)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
