/*
 * Cuts UTF-16 text into script runs, then shapes them with HarfBuzz over the tables of Qt's font,
 * returning the time of the second of two identical passes. Runs hold offsets rather than text, so
 * both passes read the caller's string. Face, font and buffer are created once, before the timing,
 * and reused for each run.
 */
#include "harfbuzz_reference.h"

#include "fixtures.h"

#include <QByteArray>
#include <QRawFont>

#include <hb.h>

#include <memory>
#include <vector>

namespace korvat::bench {

namespace {

// Offsets count UTF-16 code units, as hb_buffer_add_utf16 expects, so a surrogate pair counts as
// two.
struct Run {
    unsigned start;
    unsigned length;
    hb_script_t script;
};

bool has_own_script(hb_script_t script)
{
    return script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN;
}

// Runs are contiguous and cover the whole text: "ab, שלום" gives {0, 4, Latin} and {4, 4, Hebrew}.
// Empty text gives none.
std::vector<Run> script_runs(const QString& text)
{
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    std::vector<Run> runs;
    const auto size = static_cast<unsigned>(text.size());
    unsigned start = 0;
    hb_script_t current = HB_SCRIPT_COMMON;
    for (unsigned i = 0; i < size;) {
        char32_t c = text[i].unicode();
        unsigned width = 1;
        // An unpaired surrogate is looked up as it stands and advances one unit.
        if (QChar::isHighSurrogate(c) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        const hb_script_t script = hb_unicode_script(unicode, c);
        if (has_own_script(script) && script != current) {
            if (has_own_script(current)) {
                runs.push_back({start, i - start, current});
                start = i;
            }
            current = script; // characters before the first script of all take it
        }
        i += width;
    }
    if (size > start)
        runs.push_back({start, size - start, current});
    return runs;
}

// The font's tables as Qt has them, for HarfBuzz's own face.
hb_blob_t* table_of(hb_face_t* /*face*/, hb_tag_t tag, void* raw_font)
{
    // The tag's highest byte comes first: 0x636D6170 becomes "cmap".
    const char name[] = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16), static_cast<char>(tag >> 8),
                         static_cast<char>(tag), '\0'};
    // The blob points into this array without copying it, so the array lives on the heap until
    // HarfBuzz calls the deleter.
    auto* table = new QByteArray(static_cast<const QRawFont*>(raw_font)->fontTable(name));
    return hb_blob_create(table->constData(), static_cast<unsigned>(table->size()), HB_MEMORY_MODE_READONLY, table,
                          [](void* bytes) { delete static_cast<QByteArray*>(bytes); });
}

} // namespace

double harfbuzz_shaping_ms(const QString& text, const QFont& font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const std::vector<Run> runs = script_runs(text);
    // The face keeps a pointer to `raw`, which is declared earlier and so destroyed after it.
    std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> face(
        hb_face_create_for_tables(table_of, const_cast<QRawFont*>(&raw), nullptr), hb_face_destroy);
    std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> hb_font(hb_font_create(face.get()), hb_font_destroy);
    // Positions come out in 1/64 pixel: 16 pixels give a scale of 1024.
    const int scale = static_cast<int>(raw.pixelSize() * 64);
    hb_font_set_scale(hb_font.get(), scale, scale);
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
    const auto* utf16 = reinterpret_cast<const uint16_t*>(text.utf16());
    const auto size = static_cast<int>(text.size());
    auto shape_all = [&] {
        for (const Run& run : runs) {
            hb_buffer_clear_contents(buffer.get());
            // Passing the whole text with a range lets HarfBuzz see the characters around the run.
            hb_buffer_add_utf16(buffer.get(), utf16, size, run.start, static_cast<int>(run.length));
            hb_buffer_set_script(buffer.get(), run.script);
            const hb_direction_t direction = hb_script_get_horizontal_direction(run.script);
            hb_buffer_set_direction(buffer.get(), direction == HB_DIRECTION_INVALID ? HB_DIRECTION_LTR : direction);
            hb_buffer_set_language(buffer.get(), hb_language_get_default());
            hb_shape(hb_font.get(), buffer.get(), nullptr, 0);
        }
    };
    shape_all();
    return time_ms(shape_all);
}

} // namespace korvat::bench
