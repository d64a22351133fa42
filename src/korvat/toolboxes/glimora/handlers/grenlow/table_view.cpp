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
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace korvat::toolboxes::glimora::handlers::grenlow {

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

// A cell's index made without the model's checks, for a row and column known to lie within the
// table. QTableWidget finds the item of an index of its model by the row and column alone; reaching
// an item this way costs a fraction of item(), which builds and checks the index through the model's
// virtual functions (a fifth of a second for the ten million cells of a full table).
class CellIndexes : public QAbstractItemModel {
public:
    static QModelIndex at(const QAbstractItemModel& model, int row, int column)
    {
        using Make = QModelIndex (QAbstractItemModel::*)(int, int, const void*) const;
        return (model.*static_cast<Make>(&CellIndexes::createIndex))(row, column, nullptr);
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

// The first item of a row; nullptr for a row without items.
const QTableWidgetItem* first_item(const QTableWidget& table, int row)
{
    for (int c = 0; c < table.columnCount(); ++c) {
        if (const QTableWidgetItem* item = table.item(row, c))
            return item;
    }
    return nullptr;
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
    // The table's own sort (when sorting is switched on, through sortByColumn or sortItems, or when
    // an item of the sort column changes) moves whole rows; the filter's texts follow them.
    connect(_table->model(), &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        utils::guarded(lcGrenlow, "Sorting the table", [this] {
            if (!_reordering)
                _note_rows();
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
    // The table's signals reach handlers that use the view's members: it goes first.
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
    // Placing the cells changes every item; the filter's texts are made from the rows meanwhile.
    QObject::disconnect(_item_changes);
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
    _row_texts.assign(std::size_t(count), QString());
    _rows_before.clear();
    _filled_columns.assign(std::size_t(columns), false);
    const int step = std::max(1, count / 100);
    for (int r = 0; r < count; ++r) {
        // Free each row once placed: the items hold the only copy of the texts.
        const TableRow row = std::move(split.data_rows[std::size_t(r)]);
        const int length = int(std::min<qsizetype>(row.size(), columns));
        QString& folded = _row_texts[std::size_t(r)];
        // An empty cell needs no item to look empty or to be skipped by the filter; only its row's
        // last cell keeps one, so that the row's length (which decides where its empty cells sort)
        // can be found again from its items after any sort.
        for (qsizetype i = 0; i < row.stored_count() && row.stored(i).column < length; ++i) {
            const TableRow::Cell cell = row.stored(i);
            auto* item = new TableCell(cell_value(cell.text));
            _table->setItem(r, int(cell.column), item);
            if (!folded.isEmpty())
                folded.append(FIELD_SEPARATOR);
            if (item->is_number())
                append_number_text(folded, item->number());
            else
                append_folded(folded, cell.text);
        }
        if (length > 0 && !_table->item(r, length - 1))
            _table->setItem(r, length - 1, new TableCell(QString()));
        folded.squeeze();
        if (progress && r % step == 0)
            progress->set_value(r);
    }

    // Switching sorting on sorts by the header's sort column at once (a fresh header's indicator
    // lies past the last column, which leaves the order as it is). The view sorts the rows itself,
    // then and whenever the indicator moves: the table's own sort builds, and remaps through the
    // model, an index for each cell (most of a second and 500 MB at 50,000 rows × 200 columns), where
    // `_sort_rows` moves the cells' values from row to row. QTableView sorts nothing when switched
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
    // An item changed from outside (the view's own moves tell no one) changes its row's texts.
    _item_changes = connect(_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        utils::guarded(lcGrenlow, "Filtering the table", [&] { _fold_row(_table->row(item)); });
    });
    _apply_filter(_filter_edit->text());
}

void TableView::_fold_row(int row)
{
    if (row < 0 || row >= int(_row_texts.size()))
        return;
    QString folded;
    for (int c = 0; c < _table->columnCount(); ++c) {
        const QTableWidgetItem* item = _table->item(row, c);
        const CellValue* value = item ? typed_value(*item) : nullptr;
        if (!item || (value && !value->is_number && value->text.isEmpty()))
            continue;
        if (!folded.isEmpty())
            folded.append(FIELD_SEPARATOR);
        if (value && value->is_number)
            append_number_text(folded, value->number);
        else
            append_folded(folded, value ? QStringView(value->text) : QStringView(item->text()));
    }
    _row_texts[std::size_t(row)] = std::move(folded);
}

bool TableView::_fill_empty_cells(int column)
{
    if (column < 0 || column >= int(_filled_columns.size()) || _filled_columns[std::size_t(column)])
        return false;
    _filled_columns[std::size_t(column)] = true;
    std::optional<UnsortedPlacing> placing;
    // Empty items change nothing that shows; the sort that follows, if any, repaints the table.
    const QSignalBlocker quiet(_table->model());
    const int columns = _table->columnCount();
    bool made = false;
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (_table->item(r, column))
            continue;
        // The row reaches the column when it has an item further on: its last cell always has one.
        bool within = false;
        for (int c = column + 1; c < columns && !within; ++c)
            within = _table->item(r, c) != nullptr;
        if (!within)
            continue;
        if (!placing)
            placing.emplace(_table->horizontalHeader());
        _table->setItem(r, column, new TableCell(QString()));
        made = true;
    }
    return made;
}

void TableView::_sort_rows(int column, Qt::SortOrder order)
{
    const int rows = _table->rowCount();
    if (column < 0 || column >= _table->columnCount())
        return;
    // The view places only TableCells; another item compares by what its display data holds.
    std::deque<CellValue> others;
    std::vector<const CellValue*> values(std::size_t(rows), nullptr);
    for (int r = 0; r < rows; ++r) {
        const QTableWidgetItem* item = _table->item(r, column);
        if (!item)
            continue;
        const CellValue* value = typed_value(*item);
        if (!value)
            value = &others.emplace_back(variant_value(item->data(Qt::EditRole)));
        values[std::size_t(r)] = value;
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

    // As the table's own sort does: the views note their persistent indexes, the rows change, the
    // indexes follow their rows, and the views lay themselves out again. The header then hides each
    // row the filter hides at its new place, which in a visible table lays out the rows again for
    // each (a second with most of 50,000 rows hidden); one repaint of the whole table follows instead.
    const RepaintsHeldBack held(_table);
    QAbstractItemModel* model = _table->model();
    _reordering = true;
    const auto done = qScopeGuard([this] { _reordering = false; });
    Q_EMIT model->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    try {
        const QModelIndexList from = PersistentIndexes::of(*model);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from) {
            const int row = index.row();
            to.append(row >= 0 && row < rows ? model->index(target[std::size_t(row)], index.column()) : index);
        }
        {
            // Placing or taking out an item (only where two rows' items differ) tells the views of
            // each cell; the layout change below tells them of all.
            const QSignalBlocker quiet(model);
            _move_rows(order);
        }
        PersistentIndexes::move(*model, from, to);
    } catch (...) {
        // Only an allocation can fail, and every row then holds a whole row's values (see
        // `_move_rows`): the views lay out the rows as they are.
        Q_EMIT model->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        throw;
    }
    Q_EMIT model->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TableView::_move_rows(const std::vector<int>& order)
{
    const int rows = int(order.size());
    const int columns = _table->columnCount();
    const auto width = static_cast<std::size_t>(columns);
    const bool texts = int(_row_texts.size()) == rows;
    const QAbstractItemModel& model = *_table->model();
    const UnsortedPlacing placing(_table->horizontalHeader());

    // Along each cycle of the order, row by row: the first row's values wait in `held` while each row
    // of the cycle takes the values of the next, and the last row takes them. A row's items are
    // visited together, as they lie in memory, and are looked up a row ahead, so that their memory
    // arrives meanwhile. Where the two rows differ (a row of another length, or an empty cell without
    // an item), an item is taken out or placed; the items placed come from `spare`, which always
    // holds those that the held values would need, and is filled before a row's values leave it: if
    // that fails, the cycle closes early and no value is lost.
    enum Kind : char { None, Cell, Other };
    std::vector<CellValue> held(width);
    std::vector<Kind> held_kinds(width);
    std::vector<QTableWidgetItem*> held_others(width);
    QString held_text;
    std::vector<QTableWidgetItem*> to(width); // the TableCells of the row that takes values
    std::vector<QTableWidgetItem*> from(width); // the items of the row whose values it takes
    std::vector<QTableWidgetItem*> ahead(width); // the items of the row that gives its values next
    std::vector<Kind> kinds(width);
    std::vector<bool> done(static_cast<std::size_t>(rows), false);
    std::vector<std::unique_ptr<QTableWidgetItem>> spare;

    const auto row_items = [&](int r, std::vector<QTableWidgetItem*>& items) {
        for (int c = 0; c < columns; ++c) {
            QTableWidgetItem* item = _table->itemFromIndex(CellIndexes::at(model, r, c));
            items[std::size_t(c)] = item;
            if (item) {
                // Its type, and its value (which may reach into a third cache line).
                const char* bytes = reinterpret_cast<const char*>(item);
                __builtin_prefetch(bytes);
                __builtin_prefetch(bytes + sizeof(QTableWidgetItem));
                __builtin_prefetch(bytes + sizeof(QTableWidgetItem) + sizeof(CellValue) - 1);
            }
        }
    };
    const auto kind_of = [](const QTableWidgetItem* item) {
        return !item ? None : item->type() == TableCell::Type ? Cell : Other;
    };
    const auto take_out = [&](int r, int c) {
        QTableWidgetItem* item = _table->takeItem(r, c);
        if (spare.size() < spare.capacity())
            spare.emplace_back(item);
        else
            delete item;
    };
    const auto place = [&](int r, int c, CellValue value) {
        // There is always a spare cell here (see `ensure_spare`).
        auto* cell = static_cast<TableCell*>(spare.back().release());
        spare.pop_back();
        cell->put_value(std::move(value));
        _table->setItem(r, c, cell);
    };
    const auto ensure_spare = [&](std::size_t needed, std::size_t taken_out) {
        spare.reserve(std::max(spare.size(), needed) + taken_out);
        while (spare.size() < needed)
            spare.push_back(std::make_unique<TableCell>(QString()));
    };
    // Row d, whose TableCells are `to`, takes the held values.
    const auto put_held = [&](int d) {
        for (int c = 0; c < columns; ++c) {
            QTableWidgetItem* item = to[std::size_t(c)];
            const Kind kind = held_kinds[std::size_t(c)];
            if (kind == Cell && item) {
                static_cast<TableCell*>(item)->put_value(std::move(held[std::size_t(c)]));
            } else if (kind == Cell) {
                place(d, c, std::move(held[std::size_t(c)]));
            } else {
                if (item)
                    take_out(d, c);
                if (kind == Other)
                    _table->setItem(d, c, std::exchange(held_others[std::size_t(c)], nullptr));
            }
        }
        if (texts)
            _row_texts[std::size_t(d)] = std::move(held_text);
    };

    for (int first = 0; first < rows; ++first) {
        if (done[std::size_t(first)] || order[std::size_t(first)] == first)
            continue;
        row_items(first, to);
        for (int c = 0; c < columns; ++c) {
            QTableWidgetItem*& item = to[std::size_t(c)];
            held_kinds[std::size_t(c)] = kind_of(item);
            if (held_kinds[std::size_t(c)] == Cell) {
                held[std::size_t(c)] = static_cast<TableCell*>(item)->take_value();
            } else if (item) {
                held_others[std::size_t(c)] = _table->takeItem(first, c);
                item = nullptr;
            }
        }
        if (texts)
            held_text = std::move(_row_texts[std::size_t(first)]);
        // From here on `spare` holds at least the cells that the row taking the held values needs.
        int d = first;
        int s = order[std::size_t(first)];
        row_items(s, from);
        for (;;) {
            done[std::size_t(d)] = true;
            if (s == first) {
                put_held(d);
                break;
            }
            const int next = order[std::size_t(s)];
            if (next != first)
                row_items(next, ahead);
            std::size_t placed = 0; // cells that row d needs for the values of row s
            std::size_t taken_out = 0;
            std::size_t next_held = 0; // cells that row s would need for the held values
            for (int c = 0; c < columns; ++c) {
                const Kind kind = kinds[std::size_t(c)] = kind_of(from[std::size_t(c)]);
                placed += kind == Cell && !to[std::size_t(c)];
                taken_out += kind != Cell && to[std::size_t(c)];
                next_held += kind != Cell && held_kinds[std::size_t(c)] == Cell;
            }
            try {
                ensure_spare(placed + next_held, taken_out);
            } catch (...) {
                // The cycle closes here: every row keeps a whole row's values, in another order.
                put_held(d);
                throw;
            }
            for (int c = 0; c < columns; ++c) {
                QTableWidgetItem* item = to[std::size_t(c)];
                QTableWidgetItem*& source = from[std::size_t(c)];
                const Kind kind = kinds[std::size_t(c)];
                if (kind == Cell && item) {
                    static_cast<TableCell*>(item)->put_value(static_cast<TableCell*>(source)->take_value());
                } else if (kind == Cell) {
                    place(d, c, static_cast<TableCell*>(source)->take_value());
                } else {
                    if (item)
                        take_out(d, c);
                    if (kind == Other) {
                        _table->takeItem(s, c);
                        _table->setItem(d, c, std::exchange(source, nullptr));
                    }
                }
            }
            if (texts)
                _row_texts[std::size_t(d)] = std::move(_row_texts[std::size_t(s)]);
            to.swap(from);
            from.swap(ahead);
            d = s;
            s = next;
        }
    }
}

void TableView::_note_rows()
{
    // Whole rows move with their items, so a row's first item tells where it came from.
    const int rows = _table->rowCount();
    _rows_before.assign(std::size_t(rows), nullptr);
    for (int r = 0; r < rows; ++r)
        _rows_before[std::size_t(r)] = first_item(*_table, r);
}

void TableView::_follow_rows()
{
    std::vector<const QTableWidgetItem*> before;
    before.swap(_rows_before);
    const int rows = _table->rowCount();
    if (int(before.size()) != rows || int(_row_texts.size()) != rows)
        return;
    try {
        std::unordered_map<const QTableWidgetItem*, int> was;
        was.reserve(std::size_t(rows));
        for (int r = 0; r < rows; ++r) {
            if (before[std::size_t(r)])
                was.emplace(before[std::size_t(r)], r);
        }
        std::vector<QString> texts(static_cast<std::size_t>(rows));
        std::vector<bool> placed(std::size_t(rows), false);
        std::vector<int> unknown;
        for (int r = 0; r < rows; ++r) {
            const QTableWidgetItem* item = first_item(*_table, r);
            const auto at = item ? was.find(item) : was.end();
            if (at == was.end() || placed[std::size_t(at->second)]) {
                unknown.push_back(r);
                continue;
            }
            texts[std::size_t(r)] = std::move(_row_texts[std::size_t(at->second)]);
            placed[std::size_t(at->second)] = true;
        }
        // Rows without items (whose texts are empty) take the texts left over, in order.
        int next = 0;
        for (const int r : unknown) {
            while (next < rows && placed[std::size_t(next)])
                ++next;
            if (next == rows)
                break;
            texts[std::size_t(r)] = std::move(_row_texts[std::size_t(next)]);
            placed[std::size_t(next)] = true;
        }
        _row_texts.swap(texts);
    } catch (...) {
        // Without its texts the filter reads the items.
        _row_texts.clear();
        throw;
    }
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
    const bool by_row = !needle.contains(QChar(FIELD_SEPARATOR)) && int(_row_texts.size()) == rows;
    for (int r = 0; r < rows; ++r) {
        bool match = needle.isEmpty();
        if (!match && by_row)
            match = _row_texts[std::size_t(r)].contains(needle);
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
