#include <korvat/toolboxes/glimora/handlers/grenlow/table_view.h>

#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/bounded_display.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/grenlow.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_cell.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>
#include <korvat/toolboxes/glimora/progress_dialog.h>
#include <korvat/utils/guarded.h>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::grenlow {

static_assert(MAX_COLS <= 0xffff, "a data row keeps its columns in 16 bits");

namespace {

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

// One sortable row's value in the sort column, the number at hand.
struct SortKey {
    const CellValue* value;
    double number;
    int row;
    bool is_number;
};

bool key_less(const SortKey& a, const SortKey& b)
{
    return a.is_number && b.is_number ? a.number < b.number : value_less(*a.value, *b.value);
}

// The order in which the table's own sort (its model's) puts the rows, given the value each row's
// item in the sort column shows (nullptr for a row without an item there): a stable sort of the rows
// with an item, by the items' operator< (with the two sides swapped for a descending order, so equal
// items keep their order either way), then the rows without one, as they were. The same comparisons in
// the same stable sort give the same order, even where a mix of numbers and texts compares
// inconsistently.
std::vector<int> sorted_rows(const std::vector<const CellValue*>& values, Qt::SortOrder order)
{
    std::vector<SortKey> keys;
    keys.reserve(values.size());
    std::vector<int> without;
    for (int r = 0; r < int(values.size()); ++r) {
        if (const CellValue* value = values[std::size_t(r)])
            keys.push_back({value, value->number, r, value->is_number});
        else
            without.push_back(r);
    }
    if (order == Qt::AscendingOrder)
        std::stable_sort(keys.begin(), keys.end(), key_less);
    else
        std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) { return key_less(b, a); });
    std::vector<int> rows;
    rows.reserve(values.size());
    for (const SortKey& key : keys)
        rows.push_back(key.row);
    rows.insert(rows.end(), without.begin(), without.end());
    return rows;
}

// While it lives, the header shows no sort indicator, unannounced. A table that sorts places an item
// put into its sort column where the sort wants it (QTableWidget::setItem); the view's own placing
// must land where it says.
class UnsortedPlacing {
public:
    explicit UnsortedPlacing(QHeaderView* header)
        : _header(header)
        , _quiet(header)
        , _section(header->sortIndicatorSection())
        , _order(header->sortIndicatorOrder())
    {
        _header->setSortIndicator(-1, _order);
    }
    ~UnsortedPlacing() { _header->setSortIndicator(_section, _order); }
    UnsortedPlacing(const UnsortedPlacing&) = delete;
    UnsortedPlacing& operator=(const UnsortedPlacing&) = delete;

private:
    QHeaderView* _header;
    QSignalBlocker _quiet;
    int _section;
    Qt::SortOrder _order;
};

// A model's persistent indexes (the current cell, the selection, the header's hidden rows) follow
// the rows a reordering moves; Qt leaves moving them to models, so they are reached as one.
class PersistentIndexes : public QAbstractItemModel {
public:
    static QModelIndexList of(const QAbstractItemModel& model)
    {
        return (model.*(&PersistentIndexes::persistentIndexList))();
    }
    static void move(QAbstractItemModel& model, const QModelIndexList& from, const QModelIndexList& to)
    {
        (model.*(&PersistentIndexes::changePersistentIndexList))(from, to);
    }
};

// While it lives, the widget does not repaint; then it repaints once, whole. (A widget whose window
// already holds repaints back is left alone, so it follows its window again.)
class RepaintsHeldBack {
public:
    explicit RepaintsHeldBack(QWidget* widget)
        : _widget(widget)
        , _held(widget->updatesEnabled())
    {
        if (_held)
            _widget->setUpdatesEnabled(false);
    }
    ~RepaintsHeldBack()
    {
        if (_held)
            _widget->setUpdatesEnabled(true);
    }
    RepaintsHeldBack(const RepaintsHeldBack&) = delete;
    RepaintsHeldBack& operator=(const RepaintsHeldBack&) = delete;

private:
    QWidget* _widget;
    bool _held;
};

const CellValue& empty_value()
{
    static const CellValue empty;
    return empty;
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
    // A click on a column's header sorts by it here (see `_populate` for the table's own sort).
    connect(_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                utils::guarded(lcGrenlow, "Sorting the table", [&] {
                    if (!_table->isSortingEnabled())
                        return;
                    _fill_empty_cells(column);
                    _sort_rows(column, order);
                });
            });
    connect(_table->model(), &QAbstractItemModel::layoutChanged, this, [this] {
        utils::guarded(lcGrenlow, "Sorting the table", [this] {
            if (!_reordering)
                _follow_rows();
        });
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar, 0);
    layout->addWidget(_table, 1);
}

TableView::~TableView()
{
    // The items ask the view for what they show: they go first.
    delete _table;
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
    _data.assign(std::size_t(count), DataRow());
    _row_texts.assign(std::size_t(count), QString());
    _row_sources.resize(std::size_t(count));
    std::iota(_row_sources.begin(), _row_sources.end(), 0);
    _filled_columns.assign(std::size_t(columns), false);
    const int step = std::max(1, count / 100);
    for (int r = 0; r < count; ++r) {
        // Free each row once placed: its data row holds the only copy of the texts.
        const TableRow row = std::move(split.data_rows[std::size_t(r)]);
        const int length = int(std::min<qsizetype>(row.size(), columns));
        QString& folded = _row_texts[std::size_t(r)];
        DataRow& stored = _data[std::size_t(r)];
        stored.columns.reserve(std::size_t(row.stored_count()));
        stored.values.reserve(std::size_t(row.stored_count()));
        // An empty cell needs no item to look empty or to be skipped by the filter; only its row's
        // last cell keeps one, so that the table's own sort, which moves items, can be followed.
        for (qsizetype i = 0; i < row.stored_count() && row.stored(i).column < length; ++i) {
            const TableRow::Cell cell = row.stored(i);
            const int column = int(cell.column);
            stored.columns.push_back(std::uint16_t(column));
            stored.values.push_back(cell_value(cell.text));
            _table->setItem(r, column, new ShownCell(r, column));
            if (!folded.isEmpty())
                folded.append(FIELD_SEPARATOR);
            if (stored.values.back().is_number)
                append_number_text(folded, stored.values.back().number);
            else
                append_folded(folded, cell.text);
        }
        if (length > 0 && (stored.columns.empty() || stored.columns.back() != length - 1))
            _table->setItem(r, length - 1, new ShownCell(r, length - 1));
        _row_lengths[std::size_t(r)] = length;
        folded.squeeze();
        if (progress && r % step == 0)
            progress->set_value(r);
    }

    // Switching sorting on sorts by the header's sort column at once (a fresh header's indicator
    // lies past the last column, which leaves the order as it is). The view sorts the rows itself,
    // then and whenever the indicator moves: the table's own sort builds, and remaps through the
    // model, an index for each cell (most of a second and 500 MB at 50,000 rows × 200 columns), where
    // `_sort_rows` reorders the data rows the table rows show. QTableView sorts nothing when switched
    // on with its indicator below -1, where the indicator waits meanwhile, unannounced.
    QHeaderView* header = _table->horizontalHeader();
    const int section = header->sortIndicatorSection();
    const Qt::SortOrder order = header->sortIndicatorOrder();
    {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(-2, order);
        _table->setSortingEnabled(true);
        header->setSortIndicator(section, order);
    }
    QObject::disconnect(header, &QHeaderView::sortIndicatorChanged, _table, nullptr);
    _fill_empty_cells(section);
    _sort_rows(section, order);
    _dim_label->setText(group_digits(count) + QStringLiteral(" rows × ") + QString::number(columns) +
                        QStringLiteral(" columns"));
    _apply_filter(_filter_edit->text());
}

const CellValue* TableView::_shown_value(int row, int column) const
{
    if (row < 0 || row >= int(_row_sources.size()))
        return nullptr;
    const int source = _row_sources[std::size_t(row)];
    if (source < 0 || source >= int(_data.size()))
        return nullptr;
    const DataRow& stored = _data[std::size_t(source)];
    const auto at = std::lower_bound(stored.columns.begin(), stored.columns.end(), column);
    if (at == stored.columns.end() || *at != column)
        return nullptr;
    return &stored.values[std::size_t(at - stored.columns.begin())];
}

void TableView::_set_shown_value(int row, int column, CellValue value)
{
    if (row < 0 || row >= int(_row_sources.size()) || column < 0 || column >= _table->columnCount())
        return;
    const int source = _row_sources[std::size_t(row)];
    if (source < 0 || source >= int(_data.size()))
        return;
    DataRow& stored = _data[std::size_t(source)];
    const auto at = std::lower_bound(stored.columns.begin(), stored.columns.end(), column);
    const std::size_t index = std::size_t(at - stored.columns.begin());
    if (at != stored.columns.end() && *at == column) {
        stored.values[index] = std::move(value);
    } else {
        stored.columns.insert(at, std::uint16_t(column));
        stored.values.insert(stored.values.begin() + std::ptrdiff_t(index), std::move(value));
    }
}

bool TableView::_fill_empty_cells(int column)
{
    if (column < 0 || column >= int(_filled_columns.size()) || _filled_columns[std::size_t(column)])
        return false;
    _filled_columns[std::size_t(column)] = true;
    std::optional<UnsortedPlacing> placing;
    // Empty items change nothing that shows; the sort that follows, if any, repaints the table.
    const QSignalBlocker quiet(_table->model());
    bool made = false;
    for (int r = 0; r < _table->rowCount() && r < int(_row_sources.size()); ++r) {
        const int source = _row_sources[std::size_t(r)];
        if (source < 0 || _row_lengths[std::size_t(source)] <= column || _table->item(r, column))
            continue;
        if (!placing)
            placing.emplace(_table->horizontalHeader());
        _table->setItem(r, column, new ShownCell(r, column));
        made = true;
    }
    return made;
}

void TableView::_item_columns(int source, std::vector<int>& out) const
{
    out.clear();
    if (source < 0)
        return;
    const int length = _row_lengths[std::size_t(source)];
    const std::vector<std::uint16_t>& stored = _data[std::size_t(source)].columns;
    std::size_t next = 0;
    for (int c = 0; c < length; ++c) {
        const bool has_value = next < stored.size() && stored[next] == c;
        next += has_value;
        if (has_value || c == length - 1 || _filled_columns[std::size_t(c)])
            out.push_back(c);
    }
}

void TableView::_sort_rows(int column, Qt::SortOrder order)
{
    const int rows = _table->rowCount();
    if (column < 0 || column >= _table->columnCount() || int(_row_sources.size()) != rows)
        return;
    // A row has an item in the column exactly where its data row reaches that far (its empty cells
    // there were given theirs before).
    std::vector<const CellValue*> values(std::size_t(rows), nullptr);
    for (int r = 0; r < rows; ++r) {
        const int source = _row_sources[std::size_t(r)];
        if (source < 0 || _row_lengths[std::size_t(source)] <= column)
            continue;
        const CellValue* value = _shown_value(r, column);
        values[std::size_t(r)] = value ? value : &empty_value();
    }
    _reorder(sorted_rows(values, order));
}

void TableView::_reorder(const std::vector<int>& order)
{
    const int rows = int(order.size());
    std::vector<int> target(std::size_t(rows), -1); // where each row goes
    bool moved = false;
    for (int d = 0; d < rows; ++d) {
        target[std::size_t(order[std::size_t(d)])] = d;
        moved = moved || order[std::size_t(d)] != d;
    }
    if (!moved)
        return;
    std::vector<int> sources(static_cast<std::size_t>(rows));
    for (int d = 0; d < rows; ++d)
        sources[std::size_t(d)] = _row_sources[std::size_t(order[std::size_t(d)])];

    // As the table's own sort does: the views note their persistent indexes, the rows change, the
    // indexes follow their rows, and the views lay themselves out again. The header then hides each
    // row the filter hides at its new place, which in a visible table lays out the rows again for
    // each (a second with most of 50,000 rows hidden); one repaint of the whole table follows instead.
    const RepaintsHeldBack held(_table);
    QAbstractItemModel* model = _table->model();
    const auto announce = [&] {
        _reordering = true;
        const auto done = qScopeGuard([this] { _reordering = false; });
        Q_EMIT model->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    };
    Q_EMIT model->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    try {
        _row_sources.swap(sources);
        {
            // Taking an item out or placing one tells the views of each cell; the layout change
            // below tells them of all.
            const QSignalBlocker quiet(model);
            _match_items(sources);
        }
        const QModelIndexList from = PersistentIndexes::of(*model);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from) {
            const int row = index.row();
            to.append(row >= 0 && row < rows ? model->index(target[std::size_t(row)], index.column()) : index);
        }
        PersistentIndexes::move(*model, from, to);
    } catch (...) {
        // Only an allocation can fail: the views follow the rows as far as they got.
        announce();
        throw;
    }
    announce();
}

void TableView::_match_items(const std::vector<int>& before)
{
    std::vector<std::pair<int, int>> wanted;
    std::vector<std::unique_ptr<QTableWidgetItem>> spare;
    std::vector<int> had;
    std::vector<int> has;
    for (int r = 0; r < int(_row_sources.size()); ++r) {
        const int old_source = before[std::size_t(r)];
        const int new_source = _row_sources[std::size_t(r)];
        const auto length = [&](int source) { return source < 0 ? 0 : _row_lengths[std::size_t(source)]; };
        if (old_source == new_source ||
            (length(old_source) == length(new_source) &&
             (length(old_source) == 0 ||
              _data[std::size_t(old_source)].columns == _data[std::size_t(new_source)].columns)))
            continue;
        _item_columns(old_source, had);
        _item_columns(new_source, has);
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < had.size() || j < has.size()) {
            if (j == has.size() || (i < had.size() && had[i] < has[j])) {
                spare.emplace_back(_table->takeItem(r, had[i++]));
            } else if (i == had.size() || has[j] < had[i]) {
                wanted.emplace_back(r, has[j++]);
            } else {
                ++i;
                ++j;
            }
        }
    }
    if (wanted.empty())
        return;
    const UnsortedPlacing placing(_table->horizontalHeader());
    for (const auto& [row, column] : wanted) {
        ShownCell* cell = nullptr;
        while (!spare.empty() && !cell) {
            if (spare.back() && spare.back()->type() == ShownCell::Type)
                cell = static_cast<ShownCell*>(spare.back().release());
            spare.pop_back();
        }
        if (!cell)
            cell = new ShownCell(row, column);
        cell->place(row, column);
        _table->setItem(row, column, cell);
    }
}

void TableView::_follow_rows()
{
    const int rows = _table->rowCount();
    const int columns = _table->columnCount();
    if (int(_row_sources.size()) != rows)
        return;
    // Every row with cells holds an item at its last column at least; most hold one in the sort column.
    const int first = _table->horizontalHeader()->sortIndicatorSection();
    std::vector<int> from(std::size_t(rows), -1); // the row each row's items were placed in
    bool moved = false;
    for (int r = 0; r < rows; ++r) {
        const QTableWidgetItem* item = first >= 0 && first < columns ? _table->item(r, first) : nullptr;
        for (int c = 0; !item && c < columns; ++c)
            item = _table->item(r, c);
        if (item && item->type() == ShownCell::Type)
            from[std::size_t(r)] = static_cast<const ShownCell*>(item)->placed_row();
        moved = moved || (from[std::size_t(r)] >= 0 && from[std::size_t(r)] != r);
    }
    if (!moved)
        return;
    std::vector<int> sources(std::size_t(rows), -1);
    std::vector<int> placed;
    for (int r = 0; r < rows; ++r) {
        const int was = from[std::size_t(r)];
        if (was < 0 || was >= rows)
            continue;
        sources[std::size_t(r)] = _row_sources[std::size_t(was)];
        if (was == r)
            continue;
        _item_columns(sources[std::size_t(r)], placed);
        for (const int c : placed) {
            if (QTableWidgetItem* item = _table->item(r, c); item && item->type() == ShownCell::Type)
                static_cast<ShownCell*>(item)->place(r, c);
        }
    }
    _row_sources.swap(sources);
}

void TableView::_apply_filter(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    const int rows = _table->rowCount();
    const int columns = _table->columnCount();
    // Each hidden or shown row of a visible table would add its strip to the pending repaint, which
    // made a keystroke over 50,000 rows take seconds; one repaint of the whole table follows instead.
    const RepaintsHeldBack held(_table);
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
    return new TableCell(cell_value(value));
}

QString group_digits(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u'-' + digits : digits;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
