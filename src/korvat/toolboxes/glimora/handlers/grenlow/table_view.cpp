#include <korvat/toolboxes/glimora/handlers/grenlow/table_view.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/bounded_display.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/grenlow.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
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
#include <optional>

namespace korvat::toolboxes::glimora::handlers::grenlow {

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
    if (scrivane::file_size_or_zero(file_path) > TABLE_PROGRESS_BYTES)
        progress.emplace(this, QStringLiteral("Loading table"),
                         QStringLiteral("Parsing ") + QFileInfo(file_path).fileName() + QStringLiteral("…"));
    ProgressSink* sink = progress ? &*progress : nullptr;
    TableData data = _read_rows(file_path, sink);
    _truncated = data.truncated;
    _total_rows = qsizetype(data.rows.size());
    _populate(std::move(data.rows), sink);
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
    const int step = std::max(1, count / 100);
    for (int r = 0; r < count; ++r) {
        // Free each row once placed: the items hold the only copy of the texts.
        const TableRow row = std::move(split.data_rows[std::size_t(r)]);
        const int placed = int(std::min<qsizetype>(row.size(), columns));
        qsizetype stored = 0;
        for (int c = 0; c < placed; ++c) {
            QString text;
            if (stored < row.stored_count() && row.stored(stored).column == c)
                text = row.stored(stored++).text.toString();
            _table->setItem(r, c, _make_item(text));
        }
        if (progress && r % step == 0)
            progress->set_value(r);
    }

    _table->setSortingEnabled(true);
    _dim_label->setText(group_digits(count) + QStringLiteral(" rows × ") + QString::number(columns) +
                        QStringLiteral(" columns"));
    _apply_filter(_filter_edit->text());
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
    for (int r = 0; r < rows; ++r) {
        bool match = needle.isEmpty();
        for (int c = 0; c < columns && !match; ++c) {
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
    QString literal = value.trimmed();
    literal.remove(u',');
    const std::optional<double> number = parse_float(literal);
    if (!number)
        return new QTableWidgetItem(value);
    // Set on an empty item: on an item that already holds the text "42", setting 42.0 in the edit role
    // is taken as no change and the cell would keep sorting as text ("10" < "100" < "9").
    auto* item = new QTableWidgetItem();
    item->setData(Qt::EditRole, *number);
    return item;
}

QString group_digits(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u'-' + digits : digits;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
