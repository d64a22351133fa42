// Any file opened as a NIfTI volume gives planes or errors, and a properties text; it is sampled
// as a load samples it, and a plane's range read in pieces is the range of the whole plane (a
// difference aborts). Inputs that start with the gzip signature are read as ".nii.gz", others as
// ".nii".
#include "fuzz/input_file.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace tessaron = korvat::toolboxes::glimora::handlers::tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::filesystem::path path =
        korvat::fuzz::input_file("tessaron_nifti_fuzz", gzip ? ".nii.gz" : ".nii", data, size);
    try {
        tessaron::NiftiSource source(QString::fromStdString(path.string()));
        (void)source.properties();
        const std::int64_t n = source.n_slices;
        std::optional<korvat::utils::radmoor::NdArray> first;
        try {
            (void)tessaron::_sample_range(source, {}, &first);
        } catch (const std::exception&) {
        }
        first.reset();
        for (const std::int64_t index : {std::int64_t{0}, n / 2, n - 1, std::int64_t{0}}) {
            try {
                const korvat::utils::radmoor::NdArray slice = source.get_slice(index);
                const auto whole = slice.min_max();
                const auto in_pieces = source.slice_min_max(index);
                const bool both_nan = std::isnan(whole.first) && in_pieces && std::isnan(in_pieces->first) &&
                    std::isnan(in_pieces->second);
                if (!in_pieces || (!both_nan && *in_pieces != whole))
                    std::abort();
                (void)tessaron::_prepare_slice(slice);
            } catch (const std::exception&) {
            }
        }
        source.close();
    } catch (const std::exception&) {
    }
    std::filesystem::remove(path);
    return 0;
}
