#pragma once
// HarfBuzz alone, shaping a text: the reference that the code view's load of a line of scripts that
// need shaping is compared with.

#include <QFont>
#include <QString>

namespace korvat::bench {

/// Milliseconds that HarfBuzz alone takes to shape `text` with the font file that Qt uses for `font`
/// (its tables, through QRawFont): the text is cut into runs of one script, a character of no script
/// of its own (a space, a punctuation mark, a combining mark) staying in the run it is in, and each run
/// is shaped with hb_shape, as the least that any layout of the text must do. Only the shaping is
/// timed, after one untimed pass that warms HarfBuzz's caches.
double harfbuzz_shaping_ms(const QString& text, const QFont& font);

} // namespace korvat::bench
