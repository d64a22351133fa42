// The image preview's decode path (ImageViewer::_load: decode, stretch, Lanczos reduction to 4096, pixmap)
// against libvips' own thumbnail of the same file to 4096 pixels, on a 20000 × 20000 8-bit RGB PNG and a
// 20000 × 20000 16-bit grey TIFF generated at start. Each case reports its time and its peak memory above
// what the process held before it; the program ends with the ratios preview / libvips.
//
// Also a 20000 × 20000 1-bit mask (time and peak memory alone), and a 3000 × 3000 PNG against a plain decode of
// the same file by libvips.
//
// A 12000 × 12000 24-bit BMP, which only Qt's reader takes, is measured three ways in the same run: Qt's read
// alone, the read reduced as plain RGBA (the picture copied into libvips, premultiplied and reduced in floating
// point: the levels the preview keeps), and the preview's load. Each reports its time, the CPU time of
// the calling (user-interface) thread and its peak memory; the machine's load average is printed around the run.
// Goal for the preview: shown well within 5 s of user-interface CPU time, under 1 GB. A 16384 × 16384 1-bit BMP
// mask (time and peak memory alone) shows what the preview holds of a picture Qt reads a bit a pixel.
//
// Goals: at most 1.2 × the time and 2 × the peak memory of the reference.
//
// And a small file that once froze the window: a 524,288 × 32 16-bit grey TIFF in 16 × 16 tiles, with the CPU
// time of the calling thread and of the whole process. Goal: shown within 5 s of CPU time, under 1 GB.
#include <korvat/toolboxes/glimora/handlers/pallimo/pallimo.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/raster_decoding.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/vips_decoder.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <stdlib.h>
#include <time.h>

namespace pallimo = korvat::toolboxes::glimora::handlers::pallimo;
using vips::VImage;

namespace {

constexpr int SIDE = 20000;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

/// A pattern that is neither flat nor noise: an 8-bit RGB PNG and a 16-bit grey TIFF.
const QString& png_path()
{
    static const QString path = [] {
        pallimo::vips_decoder();
        const QString file = scratch().filePath("rgb8.png");
        const VImage xy = VImage::xyz(SIDE, SIDE);
        const VImage x = xy.extract_band(0);
        const VImage y = xy.extract_band(1);
        const VImage rgb = VImage::bandjoin({x & 255, y & 255, (x + y * 3) & 255})
                               .cast(VIPS_FORMAT_UCHAR)
                               .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        rgb.write_to_file((QFile::encodeName(file) + "[compression=1]").constData());
        return file;
    }();
    return path;
}

const QString& tiff_path()
{
    static const QString path = [] {
        pallimo::vips_decoder();
        const QString file = scratch().filePath("grey16.tif");
        const VImage xy = VImage::xyz(SIDE, SIDE);
        const VImage grey = ((xy.extract_band(0) * 3 + xy.extract_band(1)) & 65535)
                                .cast(VIPS_FORMAT_USHORT)
                                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
        grey.write_to_file(QFile::encodeName(file).constData());
        return file;
    }();
    return path;
}

/// A 20000 × 20000 1-bit mask: a filled disc on black, as a segmentation tool writes it.
const QString& mask_path()
{
    static const QString path = [] {
        pallimo::vips_decoder();
        const QString file = scratch().filePath("mask1.png");
        const VImage xy = VImage::xyz(SIDE, SIDE) - SIDE / 2;
        const VImage disc = (xy.extract_band(0).pow(2) + xy.extract_band(1).pow(2)) < double(SIDE / 3) * (SIDE / 3);
        disc.write_to_file((QFile::encodeName(file) + "[bitdepth=1]").constData());
        return file;
    }();
    return path;
}

/// A 12000 × 12000 BMP, which only Qt's reader takes, written by Qt.
const QString& bmp_path()
{
    static const QString path = [] {
        const QString file = scratch().filePath("big.bmp");
        QImage picture(12000, 12000, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                row[x] = qRgb(x & 255, y & 255, (x + y) & 255);
        }
        picture.save(file);
        return file;
    }();
    return path;
}

/// A 16384 × 16384 1-bit BMP, a filled square on black, the largest Qt's reader takes: Qt reads it a bit a
/// pixel, and the preview converts it as it reduces it.
const QString& mask_bmp_path()
{
    static const QString path = [] {
        const QString file = scratch().filePath("mask1.bmp");
        QImage mask(16384, 16384, QImage::Format_Mono);
        mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        mask.fill(0);
        for (int y = 4096; y < 12288; ++y) {
            for (int x = 4096; x < 12288; ++x)
                mask.setPixel(x, y, 1);
        }
        mask.save(file);
        return file;
    }();
    return path;
}

/// A 3000 × 3000 RGB PNG, a common size that is shown without reduction.
const QString& common_path()
{
    static const QString path = [] {
        pallimo::vips_decoder();
        const QString file = scratch().filePath("common.png");
        const VImage xy = VImage::xyz(3000, 3000);
        const VImage x = xy.extract_band(0);
        const VImage y = xy.extract_band(1);
        const VImage rgb = VImage::bandjoin({x & 255, y & 255, (x * y) & 255})
                               .cast(VIPS_FORMAT_UCHAR)
                               .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        rgb.write_to_file(QFile::encodeName(file).constData());
        return file;
    }();
    return path;
}

/// A 524,288 × 32 16-bit grey ramp in 16 × 16 tiles, deflated: each row crosses 32,768 tiles.
const QString& wide_tiff_path()
{
    static const QString path = [] {
        pallimo::vips_decoder();
        const QString file = scratch().filePath("wide16.tif");
        const VImage ramp = (VImage::xyz(524288, 32).extract_band(0) & 65535)
                                .cast(VIPS_FORMAT_USHORT)
                                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
        ramp.write_to_file(
            (QFile::encodeName(file) + "[tile,tile-width=16,tile-height=16,compression=deflate]").constData());
        return file;
    }();
    return path;
}

/// The kernel's record of this process's resident memory, in kB: "VmRSS" or the peak "VmHWM".
long status_kb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

/// Restarts the kernel's peak-memory record at the current resident size.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// CPU time of the calling thread, in seconds.
double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

/// CPU time of the whole process (libvips' worker threads included), in seconds.
double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Result {
    double seconds = 0;
    double cpu_seconds = 0; ///< of the calling thread
    double process_cpu_seconds = 0;
    double peak_mb = 0;
};
std::map<std::string, Result>& results()
{
    static std::map<std::string, Result> all;
    return all;
}

/// Runs `fn` once per iteration; records its mean time and its largest peak memory under `name`.
template <typename Fn>
void measure(benchmark::State& state, const std::string& name, Fn&& fn)
{
    Result result;
    int runs = 0;
    for (auto _ : state) {
        const long before = status_kb("VmRSS");
        reset_peak();
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_seconds();
        const double process_start = process_cpu_seconds();
        fn();
        result.cpu_seconds += thread_cpu_seconds() - cpu_start;
        result.process_cpu_seconds += process_cpu_seconds() - process_start;
        result.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.peak_mb = std::max(result.peak_mb, double(status_kb("VmHWM") - before) / 1024.0);
        ++runs;
    }
    result.seconds /= std::max(runs, 1);
    result.cpu_seconds /= std::max(runs, 1);
    result.process_cpu_seconds /= std::max(runs, 1);
    state.counters["peak_MB"] = result.peak_mb;
    results()[name] = result;
}

void preview_load(benchmark::State& state, const QString& path, const std::string& name)
{
    pallimo::ImageViewer view;
    measure(state, name, [&] {
        const pallimo::ImageViewer::LoadResult result = view._load(path);
        if (!result.ok || std::max(result.pixmap->width(), result.pixmap->height()) != pallimo::MAX_DIM)
            state.SkipWithError("the preview did not load the picture at 4096");
        benchmark::DoNotOptimize(result.pixmap);
    });
}

void vips_thumbnail(benchmark::State& state, const QString& path, const std::string& name)
{
    measure(state, name, [&] {
        const VImage thumbnail = VImage::thumbnail(QFile::encodeName(path).constData(), pallimo::MAX_DIM);
        std::size_t size = 0;
        void* pixels = thumbnail.write_to_memory(&size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
    });
}

void BM_VipsThumbnail_Png(benchmark::State& state)
{
    vips_thumbnail(state, png_path(), "vips png");
}
void BM_PreviewLoad_Png(benchmark::State& state)
{
    preview_load(state, png_path(), "preview png");
}
void BM_VipsThumbnail_Tiff16(benchmark::State& state)
{
    vips_thumbnail(state, tiff_path(), "vips tiff16");
}
void BM_PreviewLoad_Tiff16(benchmark::State& state)
{
    preview_load(state, tiff_path(), "preview tiff16");
}

/// The BMP as Qt's reader gives it, under the allocation limit the preview sets.
QImage read_bmp(const QString& path)
{
    const int previous = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(pallimo::QT_READ_LIMIT_MB);
    QImageReader reader(path, "bmp");
    QImage picture = reader.read();
    QImageReader::setAllocationLimit(previous);
    return picture;
}

void BM_QtRead_Bmp(benchmark::State& state)
{
    const QString& path = bmp_path();
    measure(state, "qt read bmp", [&] {
        const QImage picture = read_bmp(path);
        if (picture.size() != QSize(12000, 12000))
            state.SkipWithError("Qt did not read the BMP");
        benchmark::DoNotOptimize(picture.constBits());
    });
}
/// The plain RGBA reduction: the picture copied into libvips as RGBA, premultiplied and reduced in floating
/// point, then handed to a pixmap.
void BM_RgbaReduce_Bmp(benchmark::State& state)
{
    const QString& path = bmp_path();
    measure(state, "rgba bmp", [&] {
        const QImage rgba = read_bmp(path).convertToFormat(QImage::Format_RGBA8888);
        const QSize size = pallimo::downsampled_size(rgba.width(), rgba.height());
        pallimo::RasterDecoder& vips = *pallimo::vips_decoder();
        const QPixmap pixmap = QPixmap::fromImage(pallimo::_raster_image_to_qimage(*vips.evaluate(
            *vips.resize(*vips.from_array(rgba.constBits(), rgba.width(), rgba.height(), QStringLiteral("RGBA")),
                         size.width(), size.height(), pallimo::Precision::Native))));
        if (std::max(pixmap.width(), pixmap.height()) != pallimo::MAX_DIM)
            state.SkipWithError("the RGBA reduction did not reach 4096");
        benchmark::DoNotOptimize(pixmap);
    });
}
void BM_PreviewLoad_Bmp(benchmark::State& state)
{
    preview_load(state, bmp_path(), "preview bmp");
}
void BM_PreviewLoad_MaskBmp(benchmark::State& state)
{
    preview_load(state, mask_bmp_path(), "preview mask bmp");
}
/// The plain decode the preview is measured against: the whole picture read into memory by libvips.
void BM_VipsDecode_Common(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(common_path());
    measure(state, "vips common", [&] {
        const VImage image = VImage::new_from_file(path.constData());
        std::size_t size = 0;
        void* pixels = image.write_to_memory(&size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
    });
}
void BM_PreviewLoad_Common(benchmark::State& state)
{
    pallimo::ImageViewer view;
    const QString& path = common_path();
    measure(state, "preview common", [&] {
        const pallimo::ImageViewer::LoadResult result = view._load(path);
        if (!result.ok || result.pixmap->width() != 3000)
            state.SkipWithError("the preview did not load the picture");
        benchmark::DoNotOptimize(result.pixmap);
    });
}
// The preview first: what the references leave in the allocator's pools could only lower its figures.
void BM_PreviewLoad_WideTiff16(benchmark::State& state)
{
    preview_load(state, wide_tiff_path(), "preview wide tiff16");
}
BENCHMARK(BM_PreviewLoad_WideTiff16)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PreviewLoad_Bmp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QtRead_Bmp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RgbaReduce_Bmp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PreviewLoad_MaskBmp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VipsDecode_Common)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PreviewLoad_Common)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_PreviewLoad_Mask1(benchmark::State& state)
{
    preview_load(state, mask_path(), "preview mask1");
}
BENCHMARK(BM_PreviewLoad_Mask1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VipsThumbnail_Png)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PreviewLoad_Png)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_VipsThumbnail_Tiff16)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PreviewLoad_Tiff16)->Unit(benchmark::kMillisecond)->Iterations(2);

void print_ratio(const char* what)
{
    const auto preview = results().find(std::string("preview ") + what);
    const auto raw = results().find(std::string("vips ") + what);
    if (preview == results().end() || raw == results().end())
        return;
    std::printf("%-7s time %.2f s / %.2f s = %.2f x (goal <= 1.2)   peak %.0f MB / %.0f MB = %.2f x (goal <= 2)\n",
                what, preview->second.seconds, raw->second.seconds, preview->second.seconds / raw->second.seconds,
                preview->second.peak_mb, raw->second.peak_mb, preview->second.peak_mb / raw->second.peak_mb);
}

/// The machine's load average: the figures are only comparable within one run on a shared machine.
void print_load(const char* when)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s the run: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Each input is written on first use, as the argument of its case, before that case's timing
    // starts; a filtered run writes only what it reads.
    print_load("before");
    benchmark::RunSpecifiedBenchmarks();
    print_load("after");
    benchmark::Shutdown();
    std::printf("\npreview / libvips thumbnail:\n");
    print_ratio("png");
    print_ratio("common");
    for (const char* alone :
         {"preview mask1", "qt read bmp", "rgba bmp", "preview bmp", "preview mask bmp", "preview wide tiff16"}) {
        const auto found = results().find(alone);
        if (found != results().end())
            std::printf("%-19s time %.2f s   user-interface CPU %.2f s   process CPU %.2f s   peak %.0f MB\n", alone,
                        found->second.seconds, found->second.cpu_seconds, found->second.process_cpu_seconds,
                        found->second.peak_mb);
    }
    print_ratio("tiff16");
    return 0;
}
