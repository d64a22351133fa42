/*
 * Refuses files whose headers ask for too much, and holds the process's choice of decoder.
 * refuse_claim() needs only the claimed figures and the file size, so it can run before decoding.
 * raster_decoder() reads one shared, unlocked binding that ScopedRasterDecoder swaps and puts
 * back.
 */
#include "raster_decoder.h"

#include "vips_decoder.h"

#include <algorithm>

namespace korvat::toolboxes::glimora::handlers::pallimo {

RasterImage::~RasterImage() = default;
RasterDecoder::~RasterDecoder() = default;

std::uint64_t max_expansion(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return 1032;
    case ImageFormat::Jpeg:
        return 2048;
    case ImageFormat::Gif:
    case ImageFormat::WebP:
        return 4096;
    case ImageFormat::Tiff:
        return 65536;
    case ImageFormat::Netpbm:
        return 1;
    default:
        return 1032;
    }
}

const char* refuse_claim(const DecodeClaim& claim)
{
    if (claim.decoded_bytes > MAX_DECODED_BYTES)
        return "the decoded image would be too large to preview";
    std::uint64_t holds = 0;
    // Compressed formats get a few bytes of slack, so a tiny file still holds its header's worth.
    const std::uint64_t slack = claim.format == ImageFormat::Netpbm ? 0 : 64;
    // A product past 64 bits becomes the largest value, not a small wrapped one. A 100-byte PNG
    // may claim (100 + 64) × 1032 = 169248 packed bytes.
    if (__builtin_mul_overflow(claim.file_size + slack, max_expansion(claim.format), &holds))
        holds = UINT64_MAX;
    if (claim.packed_bytes > holds)
        return "the header claims more pixels than the file holds";
    std::uint64_t work = claim.decoded_bytes * (claim.alpha ? 4 : 1); // at most 16 GiB: no overflow
    std::uint64_t allowed = 0;
    if (__builtin_mul_overflow(claim.file_size, HONEST_EXPANSION, &allowed))
        allowed = UINT64_MAX;
    // With alpha, 500 MiB decoded counts as 2000 MiB, over the 1536 MiB allowance, so the file
    // must be at least 31.25 MiB.
    if (work > std::max(WORK_ALLOWANCE_BYTES, allowed))
        return "the image would take too long to decode for its size";
    return nullptr;
}

namespace {

// The flag tells a null replacement, meaning no decoder, from no replacement.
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
    // Restores what the constructor found, so nested scopes must end in reverse order.
    binding() = {_previous_set, _previous};
}

} // namespace korvat::toolboxes::glimora::handlers::pallimo
