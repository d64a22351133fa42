#pragma once
// Cutting text by Unicode code points. QString counts UTF-16 units, so QString::left() may keep
// half of a surrogate pair and counts a character outside the Basic Multilingual Plane twice.

#include <QString>

namespace korvat::utils {

/// The first `count` code points of `text` (all of it when shorter; nothing for a count <= 0).
QString left_code_points(const QString& text, qsizetype count);

/// The number of code points in `text`; an unpaired surrogate counts as one.
qsizetype code_point_count(const QString& text);

} // namespace korvat::utils
