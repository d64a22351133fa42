// Any file handed to the DICOM pixel reader gives pixels or an error text; the header values a properties
// view reads never fail either.
#include <korvat/utils/radmoor/radmoor.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace radmoor = korvat::utils::radmoor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader takes a path: each input goes through one file of this process, removed when it ends.
    struct Scratch {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("radmoor_fuzz_" + std::to_string(getpid()) + ".dcm");
        ~Scratch()
        {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    static const Scratch scratch;
    const std::filesystem::path& path = scratch.path;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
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
