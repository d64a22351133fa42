#include "raster_decoder.h"

#include "vips_decoder.h"

#include <algorithm>

namespace korvat::toolboxes::glimora::handlers::pallimo {

RasterImage::~RasterImage() = default;
RasterDecoder::~RasterDecoder() = default;

std::uint64_t decode_budget(std::int64_t file_size)
{
    const std::uint64_t size = file_size > 0 ? std::uint64_t(file_size) : 0;
    std::uint64_t expanded = 0;
    if (__builtin_mul_overflow(size, DECODE_EXPANSION, &expanded))
        expanded = UINT64_MAX;
    return std::min(MAX_DECODED_BYTES, std::max(DECODE_ALLOWANCE_BYTES, expanded));
}

namespace {

struct Binding {
    bool replaced = false;
    RasterDecoder* replacement = nullptr;
};

Binding& binding()
{
    static Binding current;
    return current;
}

} // namespace

RasterDecoder* raster_decoder()
{
    const Binding& current = binding();
    return current.replaced ? current.replacement : vips_decoder();
}

ScopedRasterDecoder::ScopedRasterDecoder(RasterDecoder* replacement)
    : _previous(binding().replacement)
    , _previous_set(binding().replaced)
{
    binding() = {true, replacement};
}

ScopedRasterDecoder::~ScopedRasterDecoder()
{
    binding() = {_previous_set, _previous};
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
