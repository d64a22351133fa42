#pragma once
// The table preview's view: a filter bar above a read-only, sortable table.

#include <korvat/toolboxes/glimora/handlers/grenlow/table_cell.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_row.h>

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;

namespace korvat::toolboxes::glimora {
class ProgressSink;
} // namespace korvat::toolboxes::glimora

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// What a table view reports to its handler.
struct TableViewInfo {
    QString file_path; ///< "" before the first load
    bool truncated = false; ///< a cap of the reader cut the data
    qsizetype total_rows = 0; ///< rows read, a detected header row included
    int shown_rows = 0; ///< data rows in the table (rows hidden by the filter included)
    int columns = 0;
    bool operator==(const TableViewInfo&) const = default;
};

/// The rows of one CSV, TSV or xlsx file as a read-only table with a row filter and a dimensions label.
class TableView : public QWidget {
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    /// Reads the file and fills the table, under the loading dialog above TABLE_PROGRESS_BYTES.
    /// Every failure propagates, after the dialog (if any) is closed; the path is kept either way.
    void load_table(const QString& file_path);
    TableViewInfo info() const;

    QLineEdit* filter_edit() const { return _filter_edit; }
    QLabel* dims_label() const { return _dim_label; }
    QTableWidget* table() const { return _table; }

    /// Fills the table from the reader's rows; `progress` may be nullptr.
    void _populate(std::vector<TableRow> rows, ProgressSink* progress = nullptr);

    /// The value shown in table row `row`, column `column` (what the table's ShownCell there shows):
    /// the cell of the data row that table row shows; nullptr for an empty cell.
    const CellValue* _shown_value(int row, int column) const;
    /// Makes `value` the value of table row `row`, column `column` (a new display value of its item).
    void _set_shown_value(int row, int column, CellValue value);

public Q_SLOTS:
    /// Shows the rows with a cell containing the trimmed, lower-cased `text`; all rows when it is empty.
    void _apply_filter(const QString& text);

private:
    // The cells of one data row that hold something, in column order.
    struct DataRow {
        std::vector<std::uint16_t> columns;
        std::vector<CellValue> values;
    };

    // Gives the empty cells of `column` that lie within their row their item, as the table had before
    // a sort by that column (see `_populate`); true when any was made.
    bool _fill_empty_cells(int column);
    // The columns in which a table row showing data row `source` (-1: none) has an item, ascending.
    void _item_columns(int source, std::vector<int>& out) const;
    // Orders the rows by `column` as the table's own sort would: the rows with an item in that column
    // by a stable sort of the items (operator<, reversed for a descending order), then the others.
    void _sort_rows(int column, Qt::SortOrder order);
    // Makes table row d show what row order[d] showed, with one layout change of the model.
    void _reorder(const std::vector<int>& order);
    // Takes items out of, and places items into, the rows whose data rows have changed (`before` held
    // the previous ones), so that each row has an item exactly where its data row needs one.
    void _match_items(const std::vector<int>& before);
    // Finds again which data row each table row shows, after the table's own sort moved whole rows
    // (and their items), and places the moved items anew.
    void _follow_rows();

    QString _file_path;
    bool _truncated = false;
    qsizetype _total_rows = 0;
    QLineEdit* _filter_edit = nullptr;
    QLabel* _dim_label = nullptr;
    QTableWidget* _table = nullptr;

    // Per data row, in the order read: how many leading columns the row has cells in, the values of
    // its cells that hold something, and the texts of its cells, lower-cased and joined by
    // FIELD_SEPARATOR, as the filter searches them.
    std::vector<int> _row_lengths;
    std::vector<DataRow> _data;
    std::vector<QString> _row_texts;
    // For each table row, the data row it shows (-1 for a row without cells). A sort reorders this;
    // the items stay where they are and show what their place now holds.
    std::vector<int> _row_sources;
    // Columns whose empty cells have their items.
    std::vector<bool> _filled_columns;
    // True while the view announces its own reordering of the rows.
    bool _reordering = false;
};

/// A new item for one cell. A numeric text (commas removed; see `parse_float`) is stored as its number,
/// so that the column sorts by value; the cell then shows the number. Anything else stays text. The
/// item is a `TableCell` (the view's table holds ShownCells with the same values).
QTableWidgetItem* _make_item(const QString& value);

/// Joins the folded cell texts of one row for the filter; a needle holding it is matched cell by cell.
inline constexpr char16_t FIELD_SEPARATOR = u'\uffff';

/// "12,345": a count with "," between groups of three digits, whatever the locale.
QString group_digits(qint64 value);

} // namespace korvat::toolboxes::glimora::handlers::grenlow
