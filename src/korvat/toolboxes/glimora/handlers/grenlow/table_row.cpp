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
    const auto it = std::lower_bound(m_cells.begin(), m_cells.end(), column,
                                     [](const Entry& entry, qsizetype c) { return qsizetype(entry.column) < c; });
    if (it == m_cells.end() || qsizetype(it->column) != column)
        return {};
    return stored(it - m_cells.begin()).text.toString();
}

QStringList TableRow::to_list() const
{
    QStringList out;
    out.reserve(m_length);
    for (qsizetype i = 0; i < stored_count(); ++i) {
        const Cell cell = stored(i);
        while (out.size() < cell.column)
            out.append(QString());
        out.append(cell.text.toString());
    }
    while (out.size() < m_length)
        out.append(QString());
    return out;
}

void TableRow::append(QStringView text)
{
    place(m_length, text);
}

void TableRow::place(qsizetype column, QStringView text)
{
    if (column < m_length)
        throw std::logic_error("table cells are placed in column order");
    // Both indexes are 32-bit: the readers' caps keep rows far below that.
    if (column >= INDEX_LIMIT || m_text.size() + text.size() > INDEX_LIMIT)
        throw std::length_error("table row too long");
    m_length = column + 1;
    if (text.isEmpty())
        return;
    m_text.append(text);
    m_cells.push_back({std::uint32_t(column), std::uint32_t(m_text.size())});
}

void TableRow::extend(qsizetype length)
{
    if (length >= INDEX_LIMIT)
        throw std::length_error("table row too long");
    m_length = std::max(m_length, length);
}

void TableRow::squeeze()
{
    m_text.squeeze();
    m_cells.shrink_to_fit();
}

TableRow::Cell TableRow::stored(qsizetype index) const
{
    const Entry& entry = m_cells[std::size_t(index)];
    const qsizetype begin = index == 0 ? 0 : qsizetype(m_cells[std::size_t(index) - 1].end);
    return {qsizetype(entry.column), QStringView(m_text).sliced(begin, qsizetype(entry.end) - begin)};
}

qsizetype TableRow::kept_bytes() const
{
    return m_text.size() * qsizetype(sizeof(QChar)) + qsizetype(m_cells.size() * sizeof(Entry));
}

TableRow TableRow::trimmed() &&
{
    for (qsizetype i = 0; i < stored_count(); ++i) {
        const QStringView text = stored(i).text;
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
        out.place(cell.column, cell.text.trimmed());
    }
    out.extend(m_length);
    return out;
}

bool TableRow::operator==(const TableRow& other) const
{
    if (m_length != other.m_length || m_cells.size() != other.m_cells.size())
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
