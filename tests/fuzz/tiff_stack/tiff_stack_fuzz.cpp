// Any file opened as a TIFF stack gives slices or errors, and a properties text, never a crash or
// an allocation beyond what its pages can hold or the decode budget allows.
#include "fuzz/input_file.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;

namespace {

// A small decode budget: the real one lets a few kilobytes of blank fax rows decode to a gigabyte,
// which takes minutes under the fuzzer's instrumentation, while the bound itself is the same code
// at any size.
tessaron::TiffDecodeBudget fuzz_budget()
{
    tessaron::TiffDecodeBudget budget;
    budget.page_bytes = 2 << 20;
    budget.file_bytes = 4 << 20;
    budget.file_ratio = 64;
    return budget;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path path = korvat::fuzz::input_file("tessaron_tiff_fuzz", ".tif", data, size);
    static const tessaron::TiffDecodeBudget budget = fuzz_budget();
    const auto file_size = static_cast<std::int64_t>(size);
    try {
        tessaron::TiffStackSource source(QString::fromStdString(path.string()), budget);
        (void)source.properties();
        // The viewer's load: the range estimate over up to 63 pages, then the first pages and the last
        // (an index past the end reads the last page), each once more.
        try {
            (void)tessaron::_sample_range(source);
        } catch (const std::exception&) {
        }
        const std::int64_t n = source.n_slices;
        std::vector<std::int64_t> pages;
        std::int64_t decoded = 0;
        for (const std::int64_t index : {std::int64_t{0}, std::int64_t{1}, n - 1, n + 3}) {
            const std::int64_t page = std::clamp<std::int64_t>(index, 0, n - 1);
            if (std::find(pages.begin(), pages.end(), page) != pages.end())
                continue;
            pages.push_back(page);
            try {
                const auto slice = source.get_slice(index);
                const auto bytes = static_cast<std::int64_t>(slice.nbytes());
                decoded += bytes;
                if (bytes > std::max(budget.page_bytes, budget.page_ratio * file_size) ||
                    decoded > std::max(budget.file_bytes, budget.file_ratio * file_size))
                    std::abort();
                (void)tessaron::_apply_state({}, tessaron::_prepare_slice(slice));
            } catch (const std::exception&) {
            }
        }
        source.close();
    } catch (const std::exception&) {
    }
    return 0;
}
