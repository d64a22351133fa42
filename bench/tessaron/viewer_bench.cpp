// Slice-change and level-drag latency of the volume viewer on TIFF stacks of 512² and 2048² pages in
// uint16 and float32. Each iteration also times libtiff's raw decode of the same page and the mapping
// of the page to a picture plus its histogram, so every row reports its own ratios:
//   change_vs_decode_plus_map = slice change / (raw decode + mapping)   (goal: at most 1.2)
//   drag_vs_decode            = level drag / raw decode
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/image_layer.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/layout_view.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/level_histogram.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_viewer.h>

#include <support/tiff_writer.h>

#include <QGraphicsScene>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;
using korvat::utils::radmoor::DType;
using korvat::utils::radmoor::NdArray;

namespace {

constexpr int PAGES = 3;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// A smooth pattern with some noise, different on every page.
NdArray page_pixels(DType dtype, std::int64_t side, int page)
{
    NdArray a = NdArray::zeros(dtype, {side, side});
    for (std::int64_t r = 0; r < side; ++r) {
        for (std::int64_t c = 0; c < side; ++c) {
            const double v = 2000.0 +
                1500.0 * std::sin(0.01 * static_cast<double>(r + page * 7)) * std::cos(0.013 * static_cast<double>(c)) +
                static_cast<double>((r * 31 + c * 17) % 97);
            if (dtype == DType::UInt16) {
                a.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(v);
            } else {
                a.at<float>(r, c) = static_cast<float>(v);
            }
        }
    }
    return a;
}

/// The stack for (dtype, side), written once per run.
QString stack_path(DType dtype, std::int64_t side)
{
    static QTemporaryDir dir;
    static std::map<std::pair<int, std::int64_t>, QString> written;
    const auto key = std::pair{static_cast<int>(dtype), side};
    if (auto found = written.find(key); found != written.end()) {
        return found->second;
    }
    std::vector<korvat::test::TiffPage> pages;
    for (int p = 0; p < PAGES; ++p) {
        pages.emplace_back(page_pixels(dtype, side, p), COMPRESSION_NONE, 0, false, 0, 64);
    }
    const QString path = dir.filePath(QStringLiteral("stack_%1_%2.tif").arg(static_cast<int>(dtype)).arg(side));
    korvat::test::write_tiff(path, pages);
    return written[key] = path;
}

/// libtiff alone: select the page and read its strips into one buffer.
void raw_decode(TIFF* tif, int page, std::vector<std::uint8_t>& buffer)
{
    TIFFSetDirectory(tif, static_cast<tdir_t>(page));
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    const tmsize_t strip_size = TIFFStripSize(tif);
    buffer.resize(static_cast<std::size_t>(strip_size) * strips);
    for (tstrip_t s = 0; s < strips; ++s) {
        TIFFReadEncodedStrip(tif, s, buffer.data() + static_cast<std::size_t>(strip_size) * s, strip_size);
    }
    benchmark::DoNotOptimize(buffer.data());
}

DType dtype_arg(const benchmark::State& state)
{
    return state.range(1) == 16 ? DType::UInt16 : DType::Float32;
}

void BM_SliceChange(benchmark::State& state)
{
    const std::int64_t side = state.range(0);
    const QString path = stack_path(dtype_arg(state), side);
    tessaron::VolumeViewer viewer;
    viewer.resize(900, 700);
    viewer.load_volume(path);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    std::vector<std::uint8_t> buffer;
    tessaron::TiffStackSource source(path);
    tessaron::graphics::ImageLayer layer;
    tessaron::graphics::LevelHistogram histogram(&layer);

    double decode = 0, mapping = 0, change = 0;
    int page = 0;
    for (auto _ : state) {
        page = (page + 1) % PAGES;
        auto start = Clock::now();
        raw_decode(tif, page, buffer);
        decode += seconds_since(start);

        // The mapping alone: the page as the viewer shows it, through levels, with its histogram.
        const NdArray slice = source.get_slice(page);
        start = Clock::now();
        layer.set_image(tessaron::to_pixels(slice), 0.0, 4000.0);
        mapping += seconds_since(start);

        start = Clock::now();
        viewer.set_slice_index(page); // read, prepare, transform, map, histogram
        change += seconds_since(start);
    }
    TIFFClose(tif);
    const auto n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = 1e3 * decode / n;
    state.counters["map_ms"] = 1e3 * mapping / n;
    state.counters["change_ms"] = 1e3 * change / n;
    state.counters["change_vs_decode_plus_map"] = change / (decode + mapping);
}
BENCHMARK(BM_SliceChange)
    ->ArgNames({"side", "bits"})
    ->ArgsProduct({{512, 2048}, {16, 32}})
    ->Unit(benchmark::kMillisecond);

/// The histogram beside the viewer's picture.
tessaron::graphics::LevelHistogram* histogram_of(const tessaron::VolumeViewer& viewer)
{
    for (QGraphicsItem* item : viewer.findChild<tessaron::graphics::LayoutView*>()->scene()->items()) {
        if (auto* found = dynamic_cast<tessaron::graphics::LevelHistogram*>(item)) {
            return found;
        }
    }
    throw std::logic_error("the viewer has no histogram");
}

void BM_LevelDrag(benchmark::State& state)
{
    const QString path = stack_path(dtype_arg(state), state.range(0));
    tessaron::VolumeViewer viewer;
    viewer.resize(900, 700);
    viewer.load_volume(path);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    std::vector<std::uint8_t> buffer;

    tessaron::graphics::LevelHistogram* histogram = histogram_of(viewer);
    double decode = 0, drag = 0;
    int step = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        raw_decode(tif, 0, buffer);
        decode += seconds_since(start);

        ++step;
        start = Clock::now();
        histogram->set_levels(500.0 + step % 50, 3500.0 - step % 50); // one move of a drag
        drag += seconds_since(start);
    }
    TIFFClose(tif);
    const auto n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = 1e3 * decode / n;
    state.counters["drag_ms"] = 1e3 * drag / n;
    state.counters["drag_vs_decode"] = drag / decode;
}
BENCHMARK(BM_LevelDrag)
    ->ArgNames({"side", "bits"})
    ->ArgsProduct({{512, 2048}, {16, 32}})
    ->Unit(benchmark::kMillisecond);

} // namespace
