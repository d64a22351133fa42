#pragma once
// The table preview's view: a filter bar above a read-only, sortable table.

#include <korvat/toolboxes/glimora/handlers/grenlow/table_row.h>

#include <QString>
#include <QWidget>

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

public Q_SLOTS:
    /// Shows the rows with a cell containing the trimmed, lower-cased `text`; all rows when it is empty.
    void _apply_filter(const QString& text);

private:
    // Gives the empty cells of `column` that lie within their row their item, as the table had before
    // a sort by that column (see `_populate`); true when any was made.
    bool _fill_empty_cells(int column);
    // Orders the rows by `column` as the table's own sort would: the rows with an item in that column
    // by a stable sort of the items (operator<, reversed for a descending order), then the others.
    void _sort_rows(int column, Qt::SortOrder order);
    // Makes table row d hold what row order[d] held, with one layout change of the model.
    void _reorder(const std::vector<int>& order);
    // Moves the values of the rows' cells (and the filter's texts) so that row d holds what row
    // order[d] held; an item is taken out or placed only where the two rows' items differ.
    void _move_rows(const std::vector<int>& order);
    // Notes one item of each row before the table's own sort moves whole rows (and their items), and
    // afterwards moves the filter's texts along with the rows.
    void _note_rows();
    void _follow_rows();
    // Makes the filter's texts of `row` again from its items.
    void _fold_row(int row);

    QString _file_path;
    bool _truncated = false;
    qsizetype _total_rows = 0;
    QLineEdit* _filter_edit = nullptr;
    QLabel* _dim_label = nullptr;
    QTableWidget* _table = nullptr;

    // Per table row, the texts of its cells, lower-cased and joined by FIELD_SEPARATOR, as the filter
    // searches them; they move with their rows.
    std::vector<QString> _row_texts;
    // Columns whose empty cells have their items.
    std::vector<bool> _filled_columns;
    // True while the view reorders the rows itself.
    bool _reordering = false;
    // While the table's own sort moves the rows: the first item of each row before (nullptr for a
    // row without items). Empty otherwise.
    std::vector<const QTableWidgetItem*> _rows_before;
    // The table's itemChanged, connected once the table is filled.
    QMetaObject::Connection _item_changes;
};

/// A new item for one cell. A numeric text (commas removed; see `parse_float`) is stored as its number,
/// so that the column sorts by value; the cell then shows the number. Anything else stays text. The
/// item is a `TableCell`.
QTableWidgetItem* _make_item(const QString& value);

/// Joins the folded cell texts of one row for the filter; a needle holding it is matched cell by cell.
inline constexpr char16_t FIELD_SEPARATOR = u'\uffff';

/// "12,345": a count with "," between groups of three digits, whatever the locale.
QString group_digits(qint64 value);

} // namespace korvat::toolboxes::glimora::handlers::grenlow
