#pragma once
// Splitting text into lines at every line boundary that Unicode text may carry.

#include <QStringList>
#include <QStringView>

namespace korvat::utils {

/// `text` split at every line boundary: \n, \r, \r\n (one boundary), \v, \f, \x1c, \x1d, \x1e,
/// \x85, U+2028 and U+2029. Empty lines between boundaries are kept; a boundary at the very end
/// opens no further line, so "" and "a\n" give no empty last line.
QStringList split_lines(QStringView text);

} // namespace korvat::utils
