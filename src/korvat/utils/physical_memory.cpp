/*
 * Halves the page count before multiplying by the page size; the function-local static runs the
 * query once, even when first calls coincide.
 */
#include "physical_memory.h"

#include <unistd.h>

namespace korvat::utils {

std::int64_t half_physical_memory()
{
    static const std::int64_t bytes = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || page_size <= 0)
            return std::int64_t{1} << 30;
        return std::int64_t{pages} / 2 * page_size;
    }();
    return bytes;
}

} // namespace korvat::utils
