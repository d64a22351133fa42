// TIFF stacks with many pages, and small files that claim large pages, as the volume preview opens
// them.
// - BM_TiffOpen: what an open costs before the first slice: the image and the volume handler each
//   asking whether the file has several pages, then the source opening it. "raw" is libtiff opening
//   the file (its first directory), in the same run; "ratio" ours over raw.
// - BM_TiffStep: one slice step near the end of the stack (the page before the one last shown), beside
//   libtiff decoding the last page's strip with its directory already current ("raw", "ratio").
// - BM_TiffLoad: the viewer's load (open, the range estimate, the first slice), whether it ends in
//   slices or errors: a many-page stack, 32 pages sharing one Deflate strip of 600 MB decoded, and 32
//   blank G4 pages of 32768 squared sharing one 4 KB strip. "peak_mb" is the process's
//   peak resident memory during it (the kernel's high-water mark, reset first).
// - BM_TiffViewerLoad: the volume viewer's whole load (open, range estimate, first slice drawn) of
//   small files of blank G4 pages, each page with stored data of its own: one page of 32768 squared
//   from 16 KB, and 32 pages of 23168 squared (just under 512 MiB decoded) from 8 KB each; and,
//   beside them, a file honestly large on disk: a Deflate page of 24576 squared (576 MiB) of noisy
//   gradients. "cpu_ms" is the process's CPU time during the load, "peak_mb" as above, "shown" 1
//   when the first slice was drawn.
// Files are written on first use.
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_viewer.h>
#include <korvat/utils/tiff/tiff_file.h>

#include <support/tiff_writer.h>

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;

namespace {

using Clock = std::chrono::steady_clock;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

void set_tags(TIFF* out, std::uint32_t side, int bits, int compression)
{
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, side);
}

// `pages` pages of 4 x 4 uint8, each holding its number.
QString many_pages(std::int64_t pages)
{
    static std::map<std::int64_t, QString> made;
    if (const auto found = made.find(pages); found != made.end())
        return found->second;
    const QString path = scratch().filePath(QStringLiteral("many_%1.tif").arg(pages));
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    std::uint8_t pixels[16];
    for (std::int64_t page = 0; page < pages; ++page) {
        set_tags(out, 4, 8, COMPRESSION_NONE);
        std::fill(std::begin(pixels), std::end(pixels), static_cast<std::uint8_t>(page));
        TIFFWriteEncodedStrip(out, 0, pixels, sizeof pixels);
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
    return made[pages] = path;
}

// 32 pages of `side` squared whose strips all point at the first page's, which holds `first`.
QString shared_strip(const QString& name, std::uint32_t side, int bits, int compression,
                     const std::function<void(TIFF*)>& first)
{
    const QString path = scratch().filePath(name);
    if (QFile::exists(path))
        return path;
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    for (int page = 0; page < 32; ++page) {
        set_tags(out, side, bits, compression);
        if (page == 0) {
            first(out);
        } else {
            char byte = 0;
            TIFFWriteRawStrip(out, 0, &byte, 1);
        }
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
    const auto [offset, count] = korvat::test::tiff_strile(path, 0);
    for (int page = 1; page < 32; ++page)
        korvat::test::repoint_strip(path, page, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count));
    return path;
}

QString shape(const std::string& name)
{
    if (name == "deflate") {
        return shared_strip(QStringLiteral("deflate_shared.tif"), 24576, 8, COMPRESSION_ADOBE_DEFLATE, [](TIFF* out) {
            TIFFSetField(out, TIFFTAG_ZIPQUALITY, 9);
            std::vector<std::uint8_t> zeros(std::size_t{24576} * 24576);
            TIFFWriteEncodedStrip(out, 0, zeros.data(), static_cast<tmsize_t>(zeros.size()));
        });
    }
    // Blank G4 rows: one vertical-mode bit each.
    return shared_strip(QStringLiteral("g4_shared.tif"), 32768, 1, COMPRESSION_CCITTFAX4, [](TIFF* out) {
        std::vector<char> ones(32768 / 8, '\xff');
        TIFFWriteRawStrip(out, 0, ones.data(), static_cast<tmsize_t>(ones.size()));
    });
}

// Ends a file with a page of 4 x 4 uint8 zeros, so that even one large page before it makes a stack.
void close_with_small_page(TIFF* out)
{
    set_tags(out, 4, 8, COMPRESSION_NONE);
    std::uint8_t pixels[16] = {};
    TIFFWriteEncodedStrip(out, 0, pixels, sizeof pixels);
    TIFFWriteDirectory(out);
    TIFFClose(out);
}

// `pages` blank G4 pages of `side` squared, each with its own strip of `bytes` one-bits (one
// vertical-mode code a row), then a page of 4 x 4 uint8 so that even one such page makes a stack.
QString g4_own_strips(std::int64_t pages, std::uint32_t side, std::int64_t bytes)
{
    const QString path = scratch().filePath(QStringLiteral("g4_own_%1_%2_%3.tif").arg(pages).arg(side).arg(bytes));
    if (QFile::exists(path))
        return path;
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    std::vector<char> ones(static_cast<std::size_t>(bytes), '\xff');
    for (std::int64_t page = 0; page < pages; ++page) {
        set_tags(out, side, 1, COMPRESSION_CCITTFAX4);
        TIFFWriteRawStrip(out, 0, ones.data(), static_cast<tmsize_t>(ones.size()));
        TIFFWriteDirectory(out);
    }
    close_with_small_page(out);
    return path;
}

// One Deflate page of 24576 squared uint8, a gradient with one bit of noise (it compresses
// about as well as a real scan), then a page of 4 x 4 uint8.
QString honest_deflate()
{
    const QString path = scratch().filePath(QStringLiteral("deflate_24576.tif"));
    if (QFile::exists(path))
        return path;
    constexpr std::uint32_t side = 24576, rows_per_strip = 256;
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    set_tags(out, side, 8, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    TIFFSetField(out, TIFFTAG_ZIPQUALITY, 1);
    std::vector<std::uint8_t> strip(std::size_t{side} * rows_per_strip);
    std::uint32_t noise = 1;
    for (std::uint32_t y = 0; y < side; y += rows_per_strip) {
        for (std::uint32_t r = 0; r < rows_per_strip; ++r) {
            for (std::uint32_t x = 0; x < side; ++x) {
                noise = noise * 1664525u + 1013904223u;
                strip[std::size_t{r} * side + x] = static_cast<std::uint8_t>(((x + y + r) >> 7) + (noise >> 31));
            }
        }
        TIFFWriteEncodedStrip(out, y / rows_per_strip, strip.data(), static_cast<tmsize_t>(strip.size()));
    }
    TIFFWriteDirectory(out);
    close_with_small_page(out);
    return path;
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_memory_mb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

double seconds_of(const std::function<void()>& call)
{
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(benchmark::State& state, double ours, double raw)
{
    state.counters["raw_ms"] = raw * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = raw > 0 ? ours / raw : 0.0;
}

void BM_TiffOpen(benchmark::State& state)
{
    const QString path = many_pages(state.range(0));
    double ours = 0, raw = 0;
    for (auto _ : state) {
        const double seconds = seconds_of([&] {
            benchmark::DoNotOptimize(korvat::utils::tiff::is_multipage_tiff(path)); // the image handler
            benchmark::DoNotOptimize(korvat::utils::tiff::is_multipage_tiff(path)); // the volume handler
            tessaron::TiffStackSource source(path);
            benchmark::DoNotOptimize(source.n_slices);
        });
        ours += seconds;
        state.SetIterationTime(seconds);
        raw += seconds_of([&] { TIFFClose(TIFFOpen(QFile::encodeName(path).constData(), "rm")); });
    }
    report(state, ours, raw);
}

void BM_TiffStep(benchmark::State& state)
{
    const QString path = many_pages(state.range(0));
    tessaron::TiffStackSource source(path);
    // The raw reader decodes the last page's strip, its directory made current once.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rm");
    TIFFSetDirectory(tif, static_cast<tdir_t>(source.n_slices - 1));
    std::vector<std::uint8_t> buffer(16);
    std::int64_t page = source.n_slices - 1;
    double ours = 0, raw = 0;
    for (auto _ : state) {
        const double seconds = seconds_of([&] { benchmark::DoNotOptimize(source.get_slice(page)); });
        ours += seconds;
        state.SetIterationTime(seconds);
        raw += seconds_of([&] { TIFFReadEncodedStrip(tif, 0, buffer.data(), -1); });
        page = page > 0 ? page - 1 : source.n_slices - 1;
    }
    TIFFClose(tif);
    report(state, ours, raw);
}

// The viewer's load: open, the range estimate (an error ends it, as the viewer then takes 0..255),
// and the first slice (shown, or its error shown).
void load(const QString& path)
{
    tessaron::TiffStackSource source(path);
    std::optional<korvat::utils::radmoor::NdArray> first; // slice 0, when the sampling could keep it
    try {
        benchmark::DoNotOptimize(tessaron::_sample_range(source, {}, &first));
    } catch (const std::exception&) {
    }
    try {
        benchmark::DoNotOptimize(first ? *first : source.get_slice(0));
    } catch (const std::exception&) {
    }
}

void BM_TiffLoad(benchmark::State& state, const std::string& kind)
{
    const QString path = kind == "many" ? many_pages(65536) : shape(kind);
    reset_peak_memory();
    for (auto _ : state)
        state.SetIterationTime(seconds_of([&] { load(path); }));
    state.counters["file_kb"] = static_cast<double>(QFile(path).size()) / 1024.0;
    state.counters["peak_mb"] = peak_memory_mb();
}

void viewer_load(benchmark::State& state, const QString& path)
{
    reset_peak_memory();
    double cpu = 0;
    bool shown = false;
    for (auto _ : state) {
        const double before = cpu_seconds();
        state.SetIterationTime(seconds_of([&] {
            tessaron::VolumeViewer viewer;
            try {
                viewer.load_volume(path);
            } catch (const std::exception&) {
            }
            shown = viewer.shown_slice().has_value();
        }));
        cpu += cpu_seconds() - before;
    }
    state.counters["file_kb"] = static_cast<double>(QFile(path).size()) / 1024.0;
    state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    state.counters["peak_mb"] = peak_memory_mb();
    state.counters["shown"] = shown ? 1 : 0;
}

void BM_TiffViewerLoad(benchmark::State& state, std::int64_t pages, std::uint32_t side, std::int64_t bytes)
{
    viewer_load(state, g4_own_strips(pages, side, bytes));
}

void BM_TiffViewerLoadHonest(benchmark::State& state)
{
    viewer_load(state, honest_deflate());
}

} // namespace

BENCHMARK(BM_TiffOpen)->Arg(65536)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffStep)->Arg(65536)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffLoad, many_pages_65536, std::string("many"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffLoad, deflate_strip_shared_by_32, std::string("deflate"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffLoad, g4_32768_shared_by_32, std::string("g4"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffViewerLoad, g4_32768_from_16kb, 1, 32768, 16384)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffViewerLoad, g4_23168_from_8kb_by_32, 32, 23168, 8192)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffViewerLoadHonest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
