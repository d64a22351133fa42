/*
 * Serves the pages of one open TIFF file as volume slices, a page being decoded when its slice is
 * asked for. Reading goes through a single libtiff handle with a current page, so a method first
 * moves to the page it wants and then decodes or describes it. The ledger lives as long as the
 * source and carries what earlier pages drew on into the check of the next one. After close() a
 * slice request throws, while the properties shrink to the base lines.
 */
#include "tiff_stack_source.h"

#include "fmt.h"
#include "tiff_page.h"

#include <korvat/utils/code_points.h>
#include <korvat/utils/tiff/tiff_file.h>

#include <QStringList>

#include <tiffio.h>

#include <algorithm>
#include <string>

namespace korvat::toolboxes::glimora::handlers::tessaron {

using utils::radmoor::NdArray;
using utils::tiff::TiffError;
using utils::tiff::TiffFile;

namespace {

// A limit in code points as left_code_points counts them, not in bytes of the stored tag.
constexpr qsizetype MAX_DESCRIPTION_CHARS = 200;

// A tag's code, or the empty text when the page does not carry the tag.
FmtValue code_of(TIFF* tif, ttag_t tag)
{
    // libtiff writes through this pointer with the tag's own width, so the helper fits tags held
    // as a single 16-bit value, as the photometric and compression tags are.
    std::uint16_t code = 0;
    if (TIFFGetField(tif, tag, &code))
        return code;
    return QString();
}

} // namespace

TiffStackSource::TiffStackSource(const QString& file_path, const TiffDecodeBudget& budget)
{
    _ledger.budget = budget;
    _file_path = file_path;
    // Outside the try block, so a file that cannot be opened fails the construction; a failing
    // page count below is absorbed.
    _tif = std::make_unique<TiffFile>(file_path);
    int pages = 0;
    try {
        pages = _tif->page_count();
    } catch (const TiffError&) {
        pages = 0; // no readable page: one slice that fails to read
    }
    // At least 1 keeps the clamp in get_slice valid, since its upper bound n_slices - 1 must not
    // fall below 0.
    n_slices = std::max(1, pages);
    name = QStringLiteral("TIFF stack · %1 slices").arg(n_slices);
}

TiffStackSource::~TiffStackSource() = default;

NdArray TiffStackSource::get_slice(std::int64_t index)
{
    if (!_tif)
        throw TiffError("TIFF file is closed");
    // With 5 slices, index 9 gives page 4 and index -3 gives page 0.
    const std::int64_t page = std::clamp<std::int64_t>(index, 0, n_slices - 1);
    // Must precede the decoding, which works on the handle's current page; the page number passed
    // along is what the ledger records.
    _tif->go_to_page(static_cast<int>(page));
    return decode_tiff_page(*_tif, _ledger, page);
}

QString TiffStackSource::properties()
{
    QStringList lines{VolumeSource::properties()};
    try {
        if (!_tif)
            throw TiffError("TIFF file is closed");
        // This moves the handle shared with get_slice, which does no harm because get_slice
        // selects its own page on every call.
        _tif->go_to_page(0);
        TIFF* tif = _tif->handle();
        const TiffPageLayout layout = describe_tiff_page(*_tif);
        FmtList shape;
        for (const std::int64_t length : layout.shape)
            shape.emplace_back(length);
        lines << QStringLiteral("Shape: ") + _fmt(shape);
        lines << QStringLiteral("Dtype: ") +
                (layout.dtype ? _fmt(*layout.dtype) : _fmt(QString::fromStdString(layout.stored_type)));
        lines << QStringLiteral("Photometric: ") +
                _tiff_enum_name(QStringLiteral("PHOTOMETRIC"), code_of(tif, TIFFTAG_PHOTOMETRIC));
        lines << QStringLiteral("Compression: ") +
                _tiff_enum_name(QStringLiteral("COMPRESSION"), code_of(tif, TIFFTAG_COMPRESSION));
        // The text belongs to libtiff and is not freed here; it is decoded into a QString while
        // page 0 is still current.
        const char* description = nullptr;
        if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description && *description) {
            const QString text = decode_utf8_replacing(QByteArrayView(description));
            lines << QStringLiteral("Description: ") + utils::left_code_points(text, MAX_DESCRIPTION_CHARS);
        }
    } catch (const std::exception&) {
        // Best effort: the lines made so far stay.
    }
    return lines.join(QLatin1Char('\n'));
}

void TiffStackSource::close() noexcept
{
    _tif.reset();
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
