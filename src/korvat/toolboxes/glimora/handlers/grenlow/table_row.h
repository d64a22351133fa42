#pragma once
// One row of a table preview, kept compact and sparse.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// An ordered list of text cells. Only non-empty cells take memory: the row keeps its logical length,
/// the texts of its non-empty cells in one buffer, and a (column, end offset) pair for each of them.
/// A line of 60 million empty fields or a sheet row with one cell at column XFD therefore costs next
/// to nothing, while `size()` and `at()` still answer as for the full list.
class TableRow {
public:
    /// A non-empty cell as stored: its column and its text (a view into the row).
    struct Cell {
        qsizetype column;
        QStringView text;
    };

    TableRow() = default;
    /// The row of these cells, empty texts included (mostly for tests).
    static TableRow from_list(const QStringList& cells);

    /// The logical number of cells, empty ones included.
    qsizetype size() const { return _length; }
    bool empty() const { return _length == 0; }
    /// The text of cell `column`; "" for an empty cell or a column at or beyond `size()`.
    QString at(qsizetype column) const;
    /// Every cell as text, `size()` entries.
    QStringList to_list() const;

    /// Appends one cell at column `size()`.
    void append(QStringView text);
    /// Places a cell at `column` (at or beyond `size()`); the columns between stay empty.
    void place(qsizetype column, QStringView text);
    /// Grows the logical length to `length` with empty cells (never shrinks).
    void extend(qsizetype length);
    /// Returns the spare capacity of the buffers.
    void squeeze();

    /// Number of non-empty cells and the i-th of them, in column order.
    qsizetype stored_count() const { return qsizetype(_cells.size()); }
    Cell stored(qsizetype index) const;
    /// Bytes the row's cells take in memory (texts and index), for budgets.
    qsizetype kept_bytes() const;

    /// A copy with every cell trimmed of surrounding white space.
    TableRow trimmed() const&;
    /// The same, reusing this row's texts when no cell has white space to trim.
    TableRow trimmed() &&;

    bool operator==(const TableRow& other) const;

private:
    struct Entry {
        std::uint32_t column;
        std::uint32_t end;
    };
    QString _text;
    std::vector<Entry> _cells;
    qsizetype _length = 0;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
