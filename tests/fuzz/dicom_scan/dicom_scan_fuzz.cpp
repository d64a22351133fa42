// The walk over a file's elements against DCMTK's own parse of it: for any file the walk accepts, the dataset
// DCMTK builds nests no deeper than the walk saw (where the walk could not follow the elements, no deeper than
// the bound it set instead). A disagreement of one level shows here long before one of thousands could
// overflow a stack. DCMTK parses on a thread with a large stack, so the harness itself survives whatever
// nesting DCMTK takes.
#include "fuzz/input_file.h"

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/element_scan.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>

namespace radmoor = korvat::utils::radmoor;
namespace detail = radmoor::detail;

namespace {

// Runs `work` on a thread whose stack holds far more recursion than any input of a fuzzer's size asks for.
template <class Work>
void on_large_stack(Work& work)
{
    constexpr std::size_t STACK = std::size_t{512} << 20;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, STACK);
    pthread_t thread;
    const auto run = [](void* arg) -> void* {
        (*static_cast<Work*>(arg))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &work) != 0)
        std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path path = korvat::fuzz::input_file("radmoor_scan_fuzz", ".dcm", data, size);
    detail::set_up_reader();
    for (const detail::ScanExtent extent : {detail::ScanExtent::Header, detail::ScanExtent::Whole}) {
        detail::ElementScan scan;
        try {
            scan = detail::scan_elements(path, extent);
        } catch (const radmoor::DicomError&) {
            continue; // refused: DCMTK never sees the file
        }
        int depth = 0;
        bool exhausted = false;
        auto parse = [&] {
            detail::Parsed parsed = detail::parse_file(path, scan, extent);
            depth = detail::nesting_of(*parsed.file);
            exhausted = parsed.stack_exhausted;
        };
        on_large_stack(parse);
        const int bound = scan.followed ? scan.depth : detail::MAX_SEQUENCE_DEPTH;
        if (exhausted || depth > bound) {
            std::fprintf(stderr, "%s: DCMTK nests %d deep, the walk %s %d%s\n",
                         extent == detail::ScanExtent::Header ? "header" : "whole", depth,
                         scan.followed ? "saw" : "bounded", bound, exhausted ? " (stack used up)" : "");
            std::abort();
        }
    }
    return 0;
}
