// Any file handed to the DICOM pixel reader gives pixels or an error text; the header values a properties
// view reads never fail either.
#include "fuzz/input_file.h"

#include <korvat/utils/radmoor/radmoor.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace radmoor = korvat::utils::radmoor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path path = korvat::fuzz::input_file("radmoor_fuzz", ".dcm", data, size);
    try {
        const radmoor::DicomPixels result = radmoor::read_dicom_pixels(path);
        if (!result.pixels && !result.error)
            std::abort();
        if (result.dataset) {
            for (const char* keyword : {"PatientName", "Rows", "PixelSpacing", "ImagePositionPatient", "WindowCenter"})
                (void)result.dataset->value(keyword);
            (void)radmoor::rows_cols(*result.dataset);
            (void)radmoor::is_jpeg2000(*result.dataset);
        }
    } catch (const radmoor::NdArrayError&) {
        // JPEG 2000 frames of different shapes cannot be stacked: the one failure the reader raises.
    }
    return 0;
}
