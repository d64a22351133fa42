// Any file opened as a TIFF stack gives slices or errors, and a properties text, never a crash or
// an allocation beyond what its pages can hold.
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>

#include <QString>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tessaron_tiff_fuzz_" + std::to_string(getpid()) + ".tif");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        tessaron::TiffStackSource source(QString::fromStdString(path.string()));
        (void)source.properties();
        // The viewer's load: the range estimate over up to 63 pages, then the first pages and the last
        // (an index past the end reads the last page), each once more.
        try {
            (void)tessaron::_sample_range(source);
        } catch (const std::exception&) {
        }
        const std::int64_t n = source.n_slices;
        std::vector<std::int64_t> pages;
        for (const std::int64_t index : {std::int64_t{0}, std::int64_t{1}, n - 1, n + 3}) {
            const std::int64_t page = std::clamp<std::int64_t>(index, 0, n - 1);
            if (std::find(pages.begin(), pages.end(), page) != pages.end())
                continue;
            pages.push_back(page);
            try {
                const auto slice = source.get_slice(index);
                (void)tessaron::_apply_state({}, tessaron::_prepare_slice(slice));
            } catch (const std::exception&) {
            }
        }
        source.close();
    } catch (const std::exception&) {
    }
    return 0;
}
