// Any bytes handed to the JPEG 2000 frame decoder give an array of at most four components or a J2kError.
#include <korvat/utils/radmoor/radmoor.h>

#include <cstdint>
#include <cstdlib>

namespace radmoor = korvat::utils::radmoor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const radmoor::NdArray a = radmoor::decode_j2k_frame({data, size}, radmoor::RowsCols{16, 8});
        if (a.ndim() < 2 || a.ndim() > 3 || a.empty())
            std::abort();
    } catch (const radmoor::J2kError&) {
    }
    return 0;
}
