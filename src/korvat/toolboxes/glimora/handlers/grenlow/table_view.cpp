#include <korvat/toolboxes/glimora/handlers/grenlow/table_view.h>

#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/bounded_display.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/grenlow.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_cell.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>
#include <korvat/toolboxes/glimora/progress_dialog.h>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <numeric>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

TableCell* make_cell(QStringView value)
{
    const QStringView trimmed = value.trimmed();
    std::optional<double> number;
    if (trimmed.contains(u',')) {
        QString literal = trimmed.toString();
        literal.remove(u',');
        number = parse_float(literal);
    } else {
        number = parse_float(trimmed);
    }
    return number ? new TableCell(*number) : new TableCell(value.toString());
}

// Appends `text` lower-cased as QString::toLower does (the common ASCII case without a copy).
void append_folded(QString& out, QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            out.append(text.toString().toLower());
            return;
        }
    }
    const qsizetype start = out.size();
    out.append(text);
    for (QChar* c = out.data() + start; c != out.data() + out.size(); ++c) {
        if (c->unicode() >= u'A' && c->unicode() <= u'Z')
            *c = QChar(c->unicode() + (u'a' - u'A'));
    }
}

} // namespace

TableView::TableView(QWidget* parent)
    : QWidget(parent)
{
    auto* bar = new QWidget(this);
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(8, 6, 8, 2);

    _filter_edit = new QLineEdit(bar);
    _filter_edit->setPlaceholderText(QStringLiteral("Filter rows…"));
    _filter_edit->setClearButtonEnabled(true);
    connect(_filter_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // An entry point of the event loop: nothing may escape into it (only an allocation can fail here).
        try {
            _apply_filter(text);
        } catch (const std::exception& error) {
            qCWarning(lcGrenlow, "Filtering the table failed: %s", error.what());
        }
    });

    _dim_label = new QLabel(bar);
    _dim_label->setObjectName(QStringLiteral("tableDimsLabel"));

    bar_layout->addWidget(_filter_edit, 1);
    bar_layout->addWidget(_dim_label, 0);

    _table = new QTableWidget(this);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setAlternatingRowColors(true);
    _table->setSortingEnabled(false);
    _table->horizontalHeader()->setHighlightSections(false);
    _table->verticalHeader()->setVisible(false);
    _table->setItemDelegate(new BoundedTextDelegate(_table));
    // Connected before sorting is first switched on, so it runs before the table's own sort.
    connect(_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int column) {
        try {
            if (!_table->isSortingEnabled() || column < 0 || column >= int(_filled_columns.size()) ||
                _filled_columns[std::size_t(column)])
                return;
            // Items cannot be placed while sorting is on (each would be sorted in); switching it on
            // again sorts by the new column at once, and the table's own sort, connected anew, is not
            // called a second time for this change.
            _table->setSortingEnabled(false);
            _fill_empty_cells(column);
            _table->setSortingEnabled(true);
        } catch (const std::exception& error) {
            qCWarning(lcGrenlow, "Sorting the table failed: %s", error.what());
        }
    });
    connect(_table->model(), &QAbstractItemModel::layoutChanged, this, [this] {
        try {
            _track_rows();
        } catch (const std::exception& error) {
            qCWarning(lcGrenlow, "Sorting the table failed: %s", error.what());
        }
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar, 0);
    layout->addWidget(_table, 1);
}

void TableView::load_table(const QString& file_path)
{
    _file_path = file_path;
    std::optional<PreviewProgress> progress; // closed on every way out, an exception included
    if (file_size_or_zero(file_path) > TABLE_PROGRESS_BYTES)
        progress.emplace(this, QStringLiteral("Loading table"),
                         QStringLiteral("Parsing ") + QFileInfo(file_path).fileName() + QStringLiteral("…"));
    ProgressSink* sink = progress ? &*progress : nullptr;
    TableData table = _read_rows(file_path, sink);
    _truncated = table.truncated;
    _total_rows = qsizetype(table.rows.size());
    _populate(std::move(table.rows), sink);
    if (progress)
        progress->close();
}

TableViewInfo TableView::info() const
{
    return {_file_path, _truncated, _total_rows, _table->rowCount(), _table->columnCount()};
}

void TableView::_populate(std::vector<TableRow> rows, ProgressSink* progress)
{
    _table->setSortingEnabled(false);
    _table->clear();

    HeaderSplit split = _split_header(std::move(rows));
    qsizetype longest = split.header ? split.header->size() : 0;
    for (const TableRow& row : split.data_rows)
        longest = std::max(longest, row.size());
    const int columns = int(std::clamp<qsizetype>(longest, 1, MAX_COLS));
    const int count = int(split.data_rows.size());

    _table->setColumnCount(columns);
    _table->setRowCount(count);
    QStringList labels;
    if (split.header) {
        // Labels are only ever shown, so a long one keeps just what can be shown.
        for (int c = 0; c < columns && c < split.header->size(); ++c)
            labels << QString();
        for (qsizetype i = 0; i < split.header->stored_count() && split.header->stored(i).column < columns; ++i)
            labels[split.header->stored(i).column] = shown_text(split.header->stored(i).text);
    } else {
        for (int c = 0; c < columns; ++c)
            labels << QStringLiteral("Column %1").arg(c + 1);
    }
    _table->setHorizontalHeaderLabels(labels);

    if (progress)
        progress->set_range(count, QStringLiteral("Filling table…"));
    _row_lengths.assign(std::size_t(count), 0);
    _row_texts.assign(std::size_t(count), QString());
    _row_sources.resize(std::size_t(count));
    std::iota(_row_sources.begin(), _row_sources.end(), 0);
    _filled_columns.assign(std::size_t(columns), false);
    const int step = std::max(1, count / 100);
    for (int r = 0; r < count; ++r) {
        // Free each row once placed: the items hold the only copy of the texts.
        const TableRow row = std::move(split.data_rows[std::size_t(r)]);
        const int length = int(std::min<qsizetype>(row.size(), columns));
        QString& folded = _row_texts[std::size_t(r)];
        // An empty cell needs no item to look empty or to be skipped by the filter; only its row's
        // last cell keeps one, so that the row's length (which decides where its empty cells sort)
        // can be found again after any sort.
        for (qsizetype i = 0; i < row.stored_count() && row.stored(i).column < length; ++i) {
            const TableRow::Cell cell = row.stored(i);
            TableCell* item = make_cell(cell.text);
            item->source_row = r;
            _table->setItem(r, int(cell.column), item);
            if (!folded.isEmpty())
                folded.append(FIELD_SEPARATOR);
            if (item->is_number())
                append_number_text(folded, item->number());
            else
                append_folded(folded, cell.text);
        }
        if (length > 0 && !_table->item(r, length - 1)) {
            auto* last = new TableCell(QString());
            last->source_row = r;
            _table->setItem(r, length - 1, last);
        }
        _row_lengths[std::size_t(r)] = length;
        folded.squeeze();
        if (progress && r % step == 0)
            progress->set_value(r);
    }

    // Switching sorting on sorts by the header's sort column at once.
    _fill_empty_cells(_table->horizontalHeader()->sortIndicatorSection());
    _table->setSortingEnabled(true);
    _dim_label->setText(group_digits(count) + QStringLiteral(" rows × ") + QString::number(columns) +
                        QStringLiteral(" columns"));
    _apply_filter(_filter_edit->text());
}

bool TableView::_fill_empty_cells(int column)
{
    if (column < 0 || column >= int(_filled_columns.size()) || _filled_columns[std::size_t(column)])
        return false;
    _filled_columns[std::size_t(column)] = true;
    bool made = false;
    for (int r = 0; r < _table->rowCount(); ++r) {
        const int source = _row_sources[std::size_t(r)];
        if (source < 0 || _row_lengths[std::size_t(source)] <= column || _table->item(r, column))
            continue;
        auto* cell = new TableCell(QString());
        cell->source_row = source;
        _table->setItem(r, column, cell);
        made = true;
    }
    return made;
}

void TableView::_track_rows()
{
    const int rows = _table->rowCount();
    const int columns = _table->columnCount();
    if (int(_row_sources.size()) != rows)
        return;
    // Every row with cells holds an item at its last column at least; most hold one in the sort column.
    const int first = _table->horizontalHeader()->sortIndicatorSection();
    for (int r = 0; r < rows; ++r) {
        const QTableWidgetItem* item = first >= 0 && first < columns ? _table->item(r, first) : nullptr;
        for (int c = 0; !item && c < columns; ++c)
            item = _table->item(r, c);
        _row_sources[std::size_t(r)] =
            item && item->type() == TableCell::Type ? static_cast<const TableCell*>(item)->source_row : -1;
    }
}

void TableView::_apply_filter(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    const int rows = _table->rowCount();
    const int columns = _table->columnCount();
    // Each hidden or shown row of a visible table would add its strip to the pending repaint, which
    // made a keystroke over 50,000 rows take seconds; one repaint of the whole table follows instead.
    // (A table whose window already holds repaints back is left alone, so it follows its window again.)
    const bool suspend = _table->updatesEnabled();
    if (suspend)
        _table->setUpdatesEnabled(false);
    const auto resume = qScopeGuard([&] {
        if (suspend)
            _table->setUpdatesEnabled(true);
    });
    // Each row's folded texts hold its cells apart with a character that a needle without it cannot
    // match across; a needle holding it is matched cell by cell.
    const bool by_row = !needle.contains(QChar(FIELD_SEPARATOR)) && int(_row_sources.size()) == rows;
    for (int r = 0; r < rows; ++r) {
        bool match = needle.isEmpty();
        if (!match && by_row) {
            const int source = _row_sources[std::size_t(r)];
            match = source >= 0 && _row_texts[std::size_t(source)].contains(needle);
        }
        for (int c = 0; c < columns && !match && !by_row; ++c) {
            const QTableWidgetItem* item = _table->item(r, c);
            match = item && item->text().toLower().contains(needle);
        }
        // Only rows whose state changes are touched: toggling 50,000 rows costs far more than reading them.
        if (_table->isRowHidden(r) == match)
            _table->setRowHidden(r, !match);
    }
}

QTableWidgetItem* _make_item(const QString& value)
{
    return make_cell(value);
}

QString group_digits(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u'-' + digits : digits;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
