// Each source kind opened and sampled as the viewer's load does (open, then _sample_range over at
// most 63 slices), beside the raw library reading the same slices (and taking their minimum and
// maximum) in the same run: "ratio" is our time over the raw time. "peak_mb" is the process's peak resident memory during the run (the
// kernel's high-water mark, reset first), so it stays flat when memory does not grow with the
// number of slices. Volumes are 512 x 512 uint16 with 50 and 300 slices, written on first use.
#include "peak_memory.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/tessaron.h>

#include <support/dicom_writer.h>
#include <support/nifti_writer.h>
#include <support/tiff_writer.h>

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <nifti2_io.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;
using korvat::utils::radmoor::DType;
using korvat::utils::radmoor::NdArray;

namespace {

using korvat::bench::peak_memory_mb;
using korvat::bench::reset_peak_memory;

constexpr std::int64_t SIDE = 512;

NdArray slice_values(std::int64_t z)
{
    NdArray a = NdArray::allocate(DType::UInt16, {SIDE, SIDE});
    auto* v = a.data<std::uint16_t>();
    for (std::int64_t y = 0; y < SIDE; ++y)
        for (std::int64_t x = 0; x < SIDE; ++x)
            v[y * SIDE + x] = static_cast<std::uint16_t>((x * 7 + y * 13 + z * 31) % 4096);
    return a;
}

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// The fixture of `kind` with `slices` slices, written once per process.
QString volume(const std::string& kind, std::int64_t slices)
{
    static std::map<std::string, QString> made;
    const std::string key = kind + std::to_string(slices);
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    const QString base = scratch().filePath(QString::fromStdString(key));
    QString path;
    if (kind == "tiff") {
        path = base + ".tif";
        std::vector<korvat::test::TiffPage> pages;
        for (std::int64_t z = 0; z < slices; ++z)
            pages.emplace_back(slice_values(z), COMPRESSION_NONE, 0, false, 0, 64);
        korvat::test::write_tiff(path, pages);
    } else if (kind == "nii" || kind == "niigz") {
        path = base + (kind == "nii" ? ".nii" : ".nii.gz");
        korvat::test::NiftiFixture spec({SIDE, SIDE, slices}, DT_UINT16);
        korvat::test::write_nifti(path, spec, [](std::int64_t k) {
            const std::int64_t x = k % SIDE, y = k / SIDE % SIDE, z = k / (SIDE * SIDE);
            return static_cast<double>((x * 7 + y * 13 + z * 31) % 4096);
        });
    } else { // a DICOM series, one file per slice
        QDir(base).mkpath(QStringLiteral("."));
        for (std::int64_t z = 0; z < slices; ++z) {
            korvat::test::DicomFixture spec;
            spec.pixels = slice_values(z);
            spec.elements = {{"SeriesInstanceUID", "1.2.3"}, {"ImagePositionPatient", "0\\0\\" + std::to_string(z)}};
            korvat::test::write_dicom(
                QFile::encodeName(base + QStringLiteral("/%1.dcm").arg(z, 4, 10, QLatin1Char('0'))).toStdString(),
                spec);
        }
        path = base + QStringLiteral("/0000.dcm");
    }
    made[key] = path;
    return path;
}

// The range of `count` uint16 values, as the sampling takes it.
void min_max(const void* data, std::int64_t count)
{
    const auto* values = static_cast<const std::uint16_t*>(data);
    std::uint16_t lo = 0xFFFF, hi = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
}

std::vector<std::int64_t> sampled(std::int64_t n)
{
    std::vector<std::int64_t> indices;
    const std::int64_t step = std::max<std::int64_t>(1, n / tessaron::SAMPLE_SLICES);
    for (std::int64_t i = 0; i < n; i += step)
        indices.push_back(i);
    return indices;
}

// Times `ours` as the benchmark and `raw` beside it, one of each per iteration.
void compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& raw)
{
    using Clock = std::chrono::steady_clock;
    ours(); // warm the page cache for both
    raw();
    reset_peak_memory();
    double ours_total = 0, raw_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ours();
        const double ours_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        raw();
        raw_total += std::chrono::duration<double>(Clock::now() - start).count();
        ours_total += ours_seconds;
        state.SetIterationTime(ours_seconds);
    }
    state.counters["raw_ms"] = raw_total * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = raw_total > 0 ? ours_total / raw_total : 0.0;
    state.counters["peak_mb"] = peak_memory_mb();
}

void open_and_sample(const QString& path)
{
    std::unique_ptr<tessaron::VolumeSource> source;
    if (path.endsWith(QStringLiteral(".tif")))
        source = std::make_unique<tessaron::TiffStackSource>(path);
    else if (path.endsWith(QStringLiteral(".dcm")))
        source = std::make_unique<tessaron::DicomSource>(path);
    else
        source = std::make_unique<tessaron::NiftiSource>(path);
    benchmark::DoNotOptimize(tessaron::_sample_range(*source));
    source->close();
}

void BM_TiffStack(benchmark::State& state)
{
    const QString path = volume("tiff", state.range(0));
    compare(
        state, [&] { open_and_sample(path); },
        [&] {
            TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
            const tdir_t pages = TIFFNumberOfDirectories(tif);
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TIFFStripSize(tif)));
            for (const std::int64_t page : sampled(pages)) {
                TIFFSetDirectory(tif, static_cast<tdir_t>(page));
                for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip)
                    min_max(buffer.data(), TIFFReadEncodedStrip(tif, strip, buffer.data(), -1) / 2);
            }
            TIFFClose(tif);
        });
}

void raw_nifti(const QString& path, const std::vector<std::int64_t>& planes)
{
    nifti_image* nim = nifti_image_read(QFile::encodeName(path).constData(), 0);
    for (const std::int64_t z : planes) {
        const std::int64_t start[7] = {0, 0, z, 0, 0, 0, 0};
        const std::int64_t size[7] = {nim->dim[1], nim->dim[2], 1, 1, 1, 1, 1};
        void* data = nullptr;
        const std::int64_t bytes = nifti_read_subregion_image(nim, start, size, &data);
        min_max(data, bytes / 2);
        free(data);
    }
    nifti_image_free(nim);
}

void BM_Nifti(benchmark::State& state)
{
    const QString path = volume(state.range(1) ? "niigz" : "nii", state.range(0));
    compare(
        state, [&] { open_and_sample(path); }, [&] { raw_nifti(path, sampled(state.range(0))); });
}

// One plane of a fresh source: the first, or the last of a compressed file.
void BM_NiftiGzPlane(benchmark::State& state)
{
    const std::int64_t slices = 300;
    const QString path = volume("niigz", slices);
    const std::int64_t z = state.range(0) ? slices - 1 : 0;
    compare(
        state,
        [&] {
            tessaron::NiftiSource source(path);
            benchmark::DoNotOptimize(source.get_slice(z));
        },
        [&] { raw_nifti(path, {z}); });
}

void BM_DicomSeries(benchmark::State& state)
{
    const QString path = volume("dicom", state.range(0));
    const QString folder = QFileInfo(path).absolutePath();
    compare(
        state, [&] { open_and_sample(path); },
        [&] {
            // What a series open has to do with the library alone: every header, then the sampled files.
            QStringList names = QDir(folder).entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
            for (const QString& name : names) {
                DcmFileFormat header;
                header.loadFileUntilTag(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), EXS_Unknown,
                                        EGL_noChange, DCM_MaxReadLength, ERM_fileOnly, DCM_PixelData);
            }
            for (const std::int64_t index : sampled(names.size())) {
                DcmFileFormat file;
                file.loadFile(QFile::encodeName(folder + QLatin1Char('/') + names[index]).constData(), EXS_Unknown,
                              EGL_noChange, DCM_MaxReadLength, ERM_fileOnly);
                const Uint16* pixels = nullptr;
                unsigned long count = 0;
                file.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count);
                min_max(pixels, static_cast<std::int64_t>(count));
            }
        });
}

} // namespace

BENCHMARK(BM_TiffStack)->Arg(50)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nifti)->Args({50, 0})->Args({300, 0})->Args({50, 1})->Args({300, 1})->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_NiftiGzPlane)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DicomSeries)->Arg(50)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond);
