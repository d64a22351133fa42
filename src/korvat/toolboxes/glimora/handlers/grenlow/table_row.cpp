/*
 * Implements a sparse row: the texts of non-empty cells lie end to end in one buffer, and an index
 * holds the column and end offset of each. place() is the single writer of cells, and append,
 * from_list and trimmed go through it. It keeps the columns strictly rising and leaves empty texts
 * out of the index, which the lookup, the expansion to a list and the trimming check depend on.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/table_row.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

constexpr qsizetype INDEX_LIMIT = std::numeric_limits<std::uint32_t>::max();

} // namespace

TableRow TableRow::from_list(const QStringList& cells)
{
    TableRow row;
    for (const QString& cell : cells)
        row.append(cell);
    return row;
}

QString TableRow::at(qsizetype column) const
{
    // Binary search works because place() refuses any column below the current length.
    const auto it = std::lower_bound(_cells.begin(), _cells.end(), column,
                                     [](const Entry& entry, qsizetype c) { return qsizetype(entry.column) < c; });
    if (it == _cells.end() || qsizetype(it->column) != column)
        return {};
    return stored(it - _cells.begin()).text.toString();
}

QStringList TableRow::to_list() const
{
    QStringList out;
    out.reserve(_length);
    for (qsizetype i = 0; i < stored_count(); ++i) {
        const Cell cell = stored(i);
        // Fills the gap before a stored cell: "a" at 0 and "b" at 3 in a row of length 5 give "a",
        // "", "", "b", "".
        while (out.size() < cell.column)
            out.append(QString());
        out.append(cell.text.toString());
    }
    while (out.size() < _length)
        out.append(QString());
    return out;
}

void TableRow::append(QStringView text)
{
    place(_length, text);
}

void TableRow::place(qsizetype column, QStringView text)
{
    if (column < _length)
        throw std::logic_error("table cells are placed in column order");
    // Both indexes are 32-bit: the readers' caps keep rows far below that.
    if (column >= INDEX_LIMIT || _text.size() + text.size() > INDEX_LIMIT)
        throw std::length_error("table row too long");
    // The length grows before the early return, so an empty cell still counts in size() though
    // nothing is stored for it.
    _length = column + 1;
    if (text.isEmpty())
        return;
    _text.append(text);
    // The end is taken after the append: "ab" at column 0 and "c" at column 3 are indexed as (0,
    // 2) and (3, 3).
    _cells.push_back({std::uint32_t(column), std::uint32_t(_text.size())});
}

void TableRow::extend(qsizetype length)
{
    if (length >= INDEX_LIMIT)
        throw std::length_error("table row too long");
    _length = std::max(_length, length);
}

void TableRow::squeeze()
{
    _text.squeeze();
    _cells.shrink_to_fit();
}

TableRow::Cell TableRow::stored(qsizetype index) const
{
    const Entry& entry = _cells[std::size_t(index)];
    // A text begins where the previous stored one ends, so entries cannot be removed or reordered
    // without rebuilding the offsets.
    const qsizetype begin = index == 0 ? 0 : qsizetype(_cells[std::size_t(index) - 1].end);
    return {qsizetype(entry.column), QStringView(_text).sliced(begin, qsizetype(entry.end) - begin)};
}

qsizetype TableRow::kept_bytes() const
{
    // Counts the used sizes, not the spare capacity of the buffers.
    return _text.size() * qsizetype(sizeof(QChar)) + qsizetype(_cells.size() * sizeof(Entry));
}

TableRow TableRow::trimmed() &&
{
    for (qsizetype i = 0; i < stored_count(); ++i) {
        const QStringView text = stored(i).text;
        // front() and back() need a non-empty text, which holds for stored cells.
        if (text.front().isSpace() || text.back().isSpace())
            return std::as_const(*this).trimmed();
    }
    return std::move(*this);
}

TableRow TableRow::trimmed() const&
{
    TableRow out;
    for (qsizetype i = 0; i < stored_count(); ++i) {
        const Cell cell = stored(i);
        // A cell of white space alone becomes empty here and loses its index entry, but its column
        // still counts.
        out.place(cell.column, cell.text.trimmed());
    }
    // Restores the empty cells after the last stored one, which the loop does not visit.
    out.extend(_length);
    return out;
}

bool TableRow::operator==(const TableRow& other) const
{
    // Lengths are compared too, so rows that differ just in trailing empty cells are unequal.
    if (_length != other._length || _cells.size() != other._cells.size())
        return false;
    for (qsizetype i = 0; i < stored_count(); ++i) {
        const Cell a = stored(i);
        const Cell b = other.stored(i);
        if (a.column != b.column || a.text != b.text)
            return false;
    }
    return true;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
