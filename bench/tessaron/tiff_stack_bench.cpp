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
// Files are written on first use.
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>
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
