#pragma once
// Reading whole numbers written as text. Two rule sets, because two kinds of writer exist:
// - ascii_whole_number: a number a program wrote (a provider's count, a model's step): ASCII digits
//   only, so nothing unusual is taken for a number;
// - written_whole_number: a number as a person (or a model imitating one) may write it: decimal
//   digits of any script and single underscores between digits ("1_000").
// Both allow blanks around the number and one leading sign. Neither throws.

#include <QStringView>

#include <cstdint>
#include <optional>

namespace korvat::utils {

/// The whole number in `text`: blanks, an optional "+" or "-", then ASCII digits and nothing else;
/// none otherwise. A magnitude beyond 64 bits saturates at the int64 bound of its sign, so a
/// result may be the lowest or highest int64: compare it before any arithmetic.
std::optional<std::int64_t> ascii_whole_number(QStringView text);

/// The whole number in `text`: blanks, an optional "+" or "-", then decimal digits of any script
/// with single underscores between digits; none otherwise. A magnitude above `limit` (>= 0) is
/// held at `limit`, which keeps every step of the reading within range.
std::optional<std::int64_t> written_whole_number(QStringView text, std::int64_t limit);

} // namespace korvat::utils
