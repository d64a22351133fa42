// One 512x512 slice per transfer syntax through read_dicom_pixels, timed beside the libraries' raw decode of
// the same frame in the same run (counter "ratio" = ours / raw); and the peak memory of reading a 100 MB
// multi-frame file (counter "peak_ratio" = peak growth / decoded size).
#include <korvat/utils/radmoor/radmoor.h>
#include <support/dicom_writer.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>

#include <openjpeg.h>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace korvat::utils::radmoor;
using namespace korvat::test;

namespace {

const std::filesystem::path& scratch()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("bench_dicom_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// A CT-like slice: a smooth disc with some noise, so that the compressed syntaxes have realistic work.
NdArray slice(DType dtype, std::int64_t size, std::uint32_t seed)
{
    NdArray a = NdArray::allocate(dtype, {size, size});
    std::uint32_t state = seed;
    visit_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* v = a.data<T>();
        const double max = dtype == DType::UInt8 ? 200 : 3000;
        for (std::int64_t r = 0; r < size; ++r) {
            for (std::int64_t c = 0; c < size; ++c) {
                state = state * 1664525u + 1013904223u;
                const double dx = (c - size / 2.0) / size, dy = (r - size / 2.0) / size;
                const double base = dx * dx + dy * dy < 0.16 ? max * (1 - dx * dx - dy * dy) : 10;
                v[r * size + c] = static_cast<T>(base + (state >> 28));
            }
        }
    });
    return a;
}

struct Syntax {
    const char* name;
    E_TransferSyntax xfer;
    DType dtype;
};
const Syntax SYNTAXES[] = {
    {"explicit_le", EXS_LittleEndianExplicit, DType::UInt16},
    {"big_endian", EXS_BigEndianExplicit, DType::UInt16},
    {"deflated", EXS_DeflatedLittleEndianExplicit, DType::UInt16},
    {"jpeg_lossless", EXS_JPEGProcess14SV1, DType::UInt16},
    {"jpeg_ls", EXS_JPEGLSLossless, DType::UInt16},
    {"rle", EXS_RLELossless, DType::UInt16},
    {"jpeg_baseline", EXS_JPEGProcess1, DType::UInt8},
    {"jpeg2000", EXS_JPEG2000LosslessOnly, DType::UInt16},
};

std::filesystem::path slice_file(const Syntax& s)
{
    const auto path = scratch() / (std::string(s.name) + ".dcm");
    if (std::filesystem::exists(path))
        return path;
    DicomFixture spec;
    spec.pixels = slice(s.dtype, 512, 7);
    if (s.xfer == EXS_JPEG2000LosslessOnly) {
        const Bytes codestream = encode_j2k(*spec.pixels);
        write_j2k_dicom(path, spec, {{codestream}}, true);
        std::ofstream(scratch() / "jpeg2000.j2k", std::ios::binary)
            .write(reinterpret_cast<const char*>(codestream.data()), static_cast<std::streamsize>(codestream.size()));
    } else {
        write_dicom(path, spec, s.xfer);
    }
    return path;
}

// DCMTK alone: load the file with its defaults and decode frame 0 into a buffer.
void raw_dcmtk(const std::filesystem::path& path)
{
    DcmFileFormat file;
    file.loadFile(path.c_str());
    DcmDataset* ds = file.getDataset();
    DcmElement* element = nullptr;
    ds->findAndGetElement(DCM_PixelData, element);
    auto* pixels = static_cast<DcmPixelData*>(element);
    Uint32 size = 0;
    pixels->getUncompressedFrameSize(ds, size);
    std::vector<std::uint8_t> buffer(size + 1);
    Uint32 start = 0;
    OFString model;
    if (pixels->getUncompressedFrame(ds, 0, start, buffer.data(), size + (size & 1), model).bad())
        throw std::runtime_error("raw DCMTK decode failed");
    benchmark::DoNotOptimize(buffer.data());
}

// OpenJPEG alone: decode the same codestream from its own file stream.
void raw_openjpeg(const std::filesystem::path& path)
{
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t* image = nullptr;
    const bool ok =
        opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    if (!ok)
        throw std::runtime_error("raw OpenJPEG decode failed");
}

double seconds_of(const auto& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DecodeSlice(benchmark::State& state)
{
    const Syntax& s = SYNTAXES[state.range(0)];
    const auto path = slice_file(s);
    const bool j2k = s.xfer == EXS_JPEG2000LosslessOnly;
    state.SetLabel(s.name);
    double ours = 0, raw = 0;
    for (auto _ : state) {
        const double t = seconds_of([&] {
            const DicomPixels result = read_dicom_pixels(path);
            if (!result.pixels)
                throw std::runtime_error(result.error.value_or("no pixels"));
            benchmark::DoNotOptimize(result.pixels->bytes());
        });
        ours += t;
        raw += seconds_of([&] { j2k ? raw_openjpeg(scratch() / "jpeg2000.j2k") : raw_dcmtk(path); });
        state.SetIterationTime(t);
    }
    state.counters["raw_ms"] = raw * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / raw;
}
BENCHMARK(BM_DecodeSlice)->DenseRange(0, std::size(SYNTAXES) - 1)->UseManualTime()->Unit(benchmark::kMillisecond);

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// A 100 MB native multi-frame file read in a child process, whose peak resident size is its own.
void BM_PeakMemoryMultiFrame(benchmark::State& state)
{
    const auto path = scratch() / "frames.dcm";
    const std::int64_t frames = 200;
    if (!std::filesystem::exists(path)) {
        NdArray stack = NdArray::allocate(DType::UInt16, {frames, 512, 512});
        const NdArray one = slice(DType::UInt16, 512, 3);
        for (std::int64_t f = 0; f < frames; ++f)
            std::memcpy(stack.bytes() + f * one.nbytes(), one.bytes(), one.nbytes());
        DicomFixture spec;
        spec.pixels = stack;
        spec.frames = static_cast<int>(frames);
        write_dicom(path, spec);
    }
    const double decoded_mib = frames * 512 * 512 * 2 / 1048576.0;
    double growth_mib = 0;
    for (auto _ : state) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            throw std::runtime_error("pipe");
        const pid_t child = fork();
        if (child == 0) {
            const long before = status_kib("VmRSS:");
            const DicomPixels result = read_dicom_pixels(path);
            long growth = result.pixels ? status_kib("VmHWM:") - before : -1;
            if (write(pipe_fds[1], &growth, sizeof growth) != sizeof growth)
                _exit(1);
            _exit(0);
        }
        long growth = -1;
        if (read(pipe_fds[0], &growth, sizeof growth) != sizeof growth || growth < 0)
            throw std::runtime_error("child failed");
        waitpid(child, nullptr, 0);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        growth_mib = growth / 1024.0;
    }
    state.counters["decoded_MiB"] = decoded_mib;
    state.counters["peak_growth_MiB"] = growth_mib;
    state.counters["peak_ratio"] = growth_mib / decoded_mib;
}
BENCHMARK(BM_PeakMemoryMultiFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
