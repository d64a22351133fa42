// One 512x512 slice per transfer syntax through read_dicom_pixels, timed beside the libraries' raw decode of
// the same frame in the same run (counter "ratio" = ours / raw); the peak memory of reading a 100 MB
// multi-frame file (counter "peak_ratio" = peak growth / decoded size); and opening a 1.03 GiB native
// multi-frame file and a 6000 x 4000 RGB JPEG 2000 frame beside DCMTK's and OpenJPEG's own decode of the same
// data (counters "time_ratio", "peak_vs_raw" and "peak_vs_decoded", each measured in a child process).
#include <korvat/utils/radmoor/radmoor.h>
#include <support/dicom_bytes.h>
#include <support/dicom_writer.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>

#include <openjpeg.h>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace korvat::utils::radmoor;
using namespace korvat::test;

namespace {

// The files of this run, removed when the program ends (a gigabyte of them with the large-file benchmarks).
const std::filesystem::path& scratch()
{
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("bench_dicom_" + std::to_string(getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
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

// ---- Large files: open time and peak memory against the libraries' own decode ------------------------------

// Time and peak resident growth of `work`, run in a child process so that the peak is its own.
struct Measure {
    double seconds = 0;
    double peak_mib = 0;
};

Measure in_child(const std::function<void()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        // Free heap pages inherited from this process go back first, so that reusing them counts as growth.
        malloc_trim(0);
        Measure m;
        const long before = status_kib("VmRSS:");
        try {
            m.seconds = seconds_of(work);
            m.peak_mib = (status_kib("VmHWM:") - before) / 1024.0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            m.seconds = -1;
        }
        if (write(fds[1], &m, sizeof m) != sizeof m)
            _exit(1);
        _exit(0);
    }
    Measure m;
    const bool got = read(fds[0], &m, sizeof m) == sizeof m;
    waitpid(child, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    if (!got || m.seconds < 0)
        throw std::runtime_error("the measured child failed");
    return m;
}

// Reads a file once, so that every measured read finds it in the page cache.
void warm(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

// 512 x 512 x 2100 uint16 (1.03 GiB of native pixels), written frame by frame without holding them.
std::filesystem::path large_native_file()
{
    const auto path = scratch() / "large_native.dcm";
    if (std::filesystem::exists(path))
        return path;
    const Encoder le;
    const std::int64_t frames = 2100;
    const std::uint32_t length = static_cast<std::uint32_t>(frames * 512 * 512 * 2);
    std::ofstream out(path, std::ios::binary);
    out << preamble() << meta(EXPLICIT_LE);
    out << le.element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7") << le.element(0x0020, 0x000E, "UI", "1.2.3")
        << le.element(0x0028, 0x0002, "US", le.u16(1)) << le.element(0x0028, 0x0004, "CS", "MONOCHROME2")
        << le.element(0x0028, 0x0008, "IS", std::to_string(frames)) << le.element(0x0028, 0x0010, "US", le.u16(512))
        << le.element(0x0028, 0x0011, "US", le.u16(512)) << le.element(0x0028, 0x0100, "US", le.u16(16))
        << le.element(0x0028, 0x0101, "US", le.u16(16)) << le.element(0x0028, 0x0102, "US", le.u16(15))
        << le.element(0x0028, 0x0103, "US", le.u16(0));
    out << le.tag(0x7FE0, 0x0010) << "OW" << le.u16(0) << le.u32(length);
    for (std::int64_t f = 0; f < frames; ++f) {
        const NdArray one = slice(DType::UInt16, 512, static_cast<std::uint32_t>(f));
        out.write(reinterpret_cast<const char*>(one.bytes()), static_cast<std::streamsize>(one.nbytes()));
    }
    return path;
}

// DCMTK alone: load the file with its defaults and decode every frame into one buffer.
void raw_dcmtk_frames(const std::filesystem::path& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad())
        throw std::runtime_error("raw DCMTK load failed");
    DcmDataset* ds = file.getDataset();
    DcmElement* element = nullptr;
    ds->findAndGetElement(DCM_PixelData, element);
    auto* pixels = static_cast<DcmPixelData*>(element);
    Uint32 size = 0;
    pixels->getUncompressedFrameSize(ds, size);
    Sint32 frames = 1;
    ds->findAndGetSint32(DCM_NumberOfFrames, frames);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::size_t{size} * static_cast<std::size_t>(frames)]);
    DcmFileCache cache;
    Uint32 start = 0;
    OFString model;
    for (Sint32 f = 0; f < frames; ++f) {
        if (pixels
                ->getUncompressedFrame(ds, static_cast<Uint32>(f), start, buffer.get() + std::size_t{size} * f, size,
                                       model, &cache)
                .bad())
            throw std::runtime_error("raw DCMTK decode failed");
    }
    benchmark::DoNotOptimize(buffer.get());
}

// A 6000 x 4000 RGB photograph-like frame, losslessly coded: the codestream alone and in a DICOM file.
std::filesystem::path large_j2k_file()
{
    const auto path = scratch() / "large_j2k.dcm";
    if (std::filesystem::exists(path))
        return path;
    NdArray rgb = NdArray::allocate(DType::UInt8, {4000, 6000, 3});
    std::uint8_t* v = rgb.data<std::uint8_t>();
    std::uint32_t state = 5;
    for (std::int64_t r = 0; r < 4000; ++r) {
        for (std::int64_t c = 0; c < 6000; ++c) {
            state = state * 1664525u + 1013904223u;
            const std::int64_t i = (r * 6000 + c) * 3;
            v[i] = static_cast<std::uint8_t>(r * 200 / 4000 + (state >> 29));
            v[i + 1] = static_cast<std::uint8_t>(c * 200 / 6000 + (state >> 29));
            v[i + 2] = static_cast<std::uint8_t>((r + c) % 256 / 2 + 60);
        }
    }
    const Bytes codestream = encode_j2k(rgb);
    std::ofstream(scratch() / "large.j2k", std::ios::binary)
        .write(reinterpret_cast<const char*>(codestream.data()), static_cast<std::streamsize>(codestream.size()));
    DicomFixture spec;
    spec.pixels = NdArray::zeros(DType::UInt8, {1, 1, 3}); // the size elements below replace its own
    spec.elements = {{"Rows", "4000"}, {"Columns", "6000"}};
    write_j2k_dicom(path, spec, {{codestream}}, true);
    return path;
}

void report(benchmark::State& state, const Measure& ours, const Measure& raw, double decoded_mib)
{
    state.counters["ours_s"] = ours.seconds;
    state.counters["raw_s"] = raw.seconds;
    state.counters["time_ratio"] = ours.seconds / raw.seconds;
    state.counters["decoded_MiB"] = decoded_mib;
    state.counters["ours_peak_MiB"] = ours.peak_mib;
    state.counters["raw_peak_MiB"] = raw.peak_mib;
    state.counters["peak_vs_decoded"] = ours.peak_mib / decoded_mib;
    state.counters["peak_vs_raw"] = ours.peak_mib / raw.peak_mib;
}

// What the volume view does on opening a file: read its whole array once.
void read_whole(const std::filesystem::path& path)
{
    const DicomPixels result = read_dicom_pixels(path);
    if (!result.pixels)
        throw std::runtime_error(result.error.value_or("no pixels"));
    benchmark::DoNotOptimize(result.pixels->bytes());
}

// Opening a 1.03 GiB native multi-frame file (as the volume view does: the whole array once) beside DCMTK's
// own decode of every frame.
void BM_OpenLargeNative(benchmark::State& state)
{
    const auto path = large_native_file();
    warm(path);
    Measure ours, raw;
    for (auto _ : state) {
        raw = in_child([&] { raw_dcmtk_frames(path); });
        ours = in_child([&] { read_whole(path); });
        state.SetIterationTime(ours.seconds);
    }
    report(state, ours, raw, 2100.0 * 512 * 512 * 2 / 1048576.0);
}
BENCHMARK(BM_OpenLargeNative)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening a 6000 x 4000 RGB JPEG 2000 frame (DCMTK has no decoder: the fallback decodes it) beside OpenJPEG's
// own decode of the same codestream.
void BM_OpenLargeJpeg2000(benchmark::State& state)
{
    const auto path = large_j2k_file();
    warm(path);
    warm(scratch() / "large.j2k");
    Measure ours, raw;
    for (auto _ : state) {
        raw = in_child([&] { raw_openjpeg(scratch() / "large.j2k"); });
        ours = in_child([&] { read_whole(path); });
        state.SetIterationTime(ours.seconds);
    }
    report(state, ours, raw, 6000.0 * 4000 * 3 / 1048576.0);
}
BENCHMARK(BM_OpenLargeJpeg2000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// 768 MiB of zero pixels deflated to under 1 MB, written as a stream without holding them.
std::filesystem::path deflated_zeros_file()
{
    const auto path = scratch() / "deflated_zeros.dcm";
    if (std::filesystem::exists(path))
        return path;
    const Encoder le;
    const std::int64_t frames = 1536;
    const std::uint32_t length = static_cast<std::uint32_t>(frames * 512 * 512 * 2);
    std::ofstream out(path, std::ios::binary);
    out << preamble() << meta(DEFLATED);
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<char> buffer(1 << 16);
    const auto put = [&](const std::string& data, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
            zs.avail_out = static_cast<uInt>(buffer.size());
            deflate(&zs, flush);
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    put(le.element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7") + le.element(0x0020, 0x000E, "UI", "1.2.3") +
            le.element(0x0028, 0x0002, "US", le.u16(1)) + le.element(0x0028, 0x0004, "CS", "MONOCHROME2") +
            le.element(0x0028, 0x0008, "IS", std::to_string(frames)) + le.element(0x0028, 0x0010, "US", le.u16(512)) +
            le.element(0x0028, 0x0011, "US", le.u16(512)) + le.element(0x0028, 0x0100, "US", le.u16(16)) +
            le.element(0x0028, 0x0101, "US", le.u16(16)) + le.element(0x0028, 0x0102, "US", le.u16(15)) +
            le.element(0x0028, 0x0103, "US", le.u16(0)) + le.tag(0x7FE0, 0x0010) + "OW" + le.u16(0) + le.u32(length),
        Z_NO_FLUSH);
    const std::string zeros(1 << 20, '\0');
    for (std::uint32_t i = 0; i < (length >> 20); ++i)
        put(zeros, Z_NO_FLUSH);
    put({}, Z_FINISH);
    deflateEnd(&zs);
    return path;
}

// Opening a small deflated file of 768 MiB pixels: the pixels are inflated into the array once, where DCMTK's
// own decode holds its inflated copy beside the decoded frames.
void BM_OpenDeflatedZeros(benchmark::State& state)
{
    const auto path = deflated_zeros_file();
    warm(path);
    Measure ours, raw;
    for (auto _ : state) {
        raw = in_child([&] { raw_dcmtk_frames(path); });
        ours = in_child([&] { read_whole(path); });
        state.SetIterationTime(ours.seconds);
    }
    report(state, ours, raw, 1536.0 * 512 * 512 * 2 / 1048576.0);
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
}
BENCHMARK(BM_OpenDeflatedZeros)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
