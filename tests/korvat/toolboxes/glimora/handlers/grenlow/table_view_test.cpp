// The table view and the "table" handler, driven the way the preview window drives them.
#include "../handler_fixtures.h"
#include "recording_sink.h"
#include <support/xlsx_writer.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/bounded_display.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/grenlow.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_cell.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xlsx_reader.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace korvat::toolboxes::glimora;
using namespace korvat::toolboxes::glimora::handlers::grenlow;
using korvat::test::ProgressRecorder;

namespace {

// A click on a column's header, as a user sorts: ascending first, then each click turns the order.
void click_header(QTableWidget& table, int column)
{
    // The click goes through the widget's real geometry, so a window not yet visible is sized and
    // shown before any position is read.
    QWidget* window = table.window();
    if (!window->isVisible()) {
        window->resize(900, 400);
        window->show();
    }
    // Aims at the middle of the section, in the viewport's coordinates. Near an edge a press would
    // take hold of the resize handle instead of sorting.
    QHeaderView* header = table.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Each row's cells joined by "|", "<none>" where there is no item.
QStringList rows_text(const QTableWidget& table)
{
    // The marker keeps a missing item apart from an item with an empty text, a difference that
    // texts() below leaves out on purpose.
    QStringList out;
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table.columnCount(); ++c)
            cells << (table.item(r, c) ? table.item(r, c)->text() : QStringLiteral("<none>"));
        out << cells.join(u'|');
    }
    return out;
}

// The base fixture supplies view, handler, files and load. The helpers read the table in its
// present row order, so their results change after a sort.
class TableViewTest : public korvat::test::ViewFixture<TablePreviewHandler, TableView> {
protected:
    QTableWidget& table() { return *view.table(); }
    // A column without a header item falls back to the model's header data, which is the section
    // number, so a header row that is too short still yields a label for each column.
    QStringList labels()
    {
        QStringList out;
        for (int c = 0; c < table().columnCount(); ++c) {
            const QTableWidgetItem* item = table().horizontalHeaderItem(c);
            out << (item ? item->text() : table().model()->headerData(c, Qt::Horizontal).toString());
        }
        return out;
    }
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < table().rowCount(); ++r)
            out << (table().item(r, c) ? table().item(r, c)->text() : QStringLiteral("<none>"));
        return out;
    }
    // The numbers are positions in the table as it now stands, not rows of the file.
    std::vector<int> visible_rows()
    {
        std::vector<int> out;
        for (int r = 0; r < table().rowCount(); ++r) {
            if (!table().isRowHidden(r))
                out.push_back(r);
        }
        return out;
    }
};

// Records the longest text the style is asked to draw in a cell and in a header label.
class TextLengthStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // The cast gives null for an option of another type, so controls that are neither cells
        // nor header parts pass uncounted, as do those without text.
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option); item && !item->text.isEmpty()) {
            longest_cell = std::max(longest_cell, item->text.size());
            ++cells;
        }
        if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
            header && !header->text.isEmpty()) {
            longest_label = std::max(longest_label, header->text.size());
            ++labels;
        }
        // Hands the call on so that painting continues as usual. One label may come by more than
        // once on its way through the style, so the tests ask only whether the counts are above
        // zero.
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    // drawControl is const, so the records it updates have to be mutable.
    mutable qsizetype longest_cell = 0;
    mutable qsizetype longest_label = 0;
    mutable int cells = 0;
    mutable int labels = 0;
};

// Paints the view once and tells what its cells and labels asked the style to draw.
void paint_through(TableView& view, TextLengthStyle& style)
{
    // A style set on a widget does not reach its children, so the header gets it separately.
    view.table()->setStyle(&style);
    view.table()->horizontalHeader()->setStyle(&style);
    view.resize(900, 400);
    // Renders the view into a pixmap without showing it, which runs the paint code of the table
    // and its header.
    view.grab();
    // A widget does not own its style. The style belongs to the caller's scope, so both widgets
    // must let go of it before it is destroyed.
    view.table()->setStyle(nullptr);
    view.table()->horizontalHeader()->setStyle(nullptr);
}

// An item made the way a table with an item for every cell makes it: a QTableWidgetItem with the text,
// or with the number in the edit role.
QTableWidgetItem* plain_item(const QString& value)
{
    // Reads the value by the rule _make_item is tested for: trim, drop commas, then parse, so
    // "1,234" becomes the double 1234. This makes the item a reference for text, type and order.
    // The caller owns it until a table takes it.
    QString literal = value.trimmed();
    literal.remove(u',');
    const std::optional<double> number = parse_float(literal);
    if (!number)
        return new QTableWidgetItem(value);
    auto* item = new QTableWidgetItem();
    item->setData(Qt::EditRole, *number);
    return item;
}

// Counts the items actually made, which can be far fewer than rows times columns because most
// empty cells get none.
int item_count(const QTableWidget& table)
{
    int count = 0;
    for (int r = 0; r < table.rowCount(); ++r) {
        for (int c = 0; c < table.columnCount(); ++c)
            count += table.item(r, c) != nullptr;
    }
    return count;
}

// Every row's cell texts ("" where there is no item).
std::vector<QStringList> texts(const QTableWidget& table)
{
    // An empty text and a missing item read the same here, so the view can be compared with a
    // plain table that has an item for each empty cell.
    std::vector<QStringList> out;
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table.columnCount(); ++c)
            row << (table.item(r, c) ? table.item(r, c)->text() : QString());
        out.push_back(row);
    }
    return out;
}

} // namespace

TEST_F(TableViewTest, AFreshViewIsEmptyAndBuiltAsSpecified)
{
    EXPECT_EQ(view.info(), TableViewInfo{});
    EXPECT_EQ(handler.status_text(&view), "");
    EXPECT_EQ(handler.name, "table");
    EXPECT_EQ(handler.display_name, "Table");
    EXPECT_EQ(handler.extensions, (QStringList{".csv", ".tsv", ".tab", ".xlsx"}));
    // The extension is matched without regard to case, while ".xls" is not taken for a shorter
    // ".xlsx".
    EXPECT_TRUE(handler.supports("/x/Data.CSV"));
    EXPECT_FALSE(handler.supports("/x/data.xls"));
    EXPECT_FALSE(handler.supports_zoom(&view));
    EXPECT_FALSE(handler.supports_transform(&view));
    EXPECT_EQ(handler.transform_state(&view), TransformState{});

    EXPECT_EQ(view.filter_edit()->placeholderText(), "Filter rows…");
    EXPECT_TRUE(view.filter_edit()->isClearButtonEnabled());
    EXPECT_EQ(view.dims_label()->objectName(), "tableDimsLabel");
    EXPECT_EQ(table().editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table().selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(table().alternatingRowColors());
    // Sorting is off while nothing is loaded; the test with the header row below finds it on after
    // a load.
    EXPECT_FALSE(table().isSortingEnabled());
    EXPECT_FALSE(table().horizontalHeader()->highlightSections());
    EXPECT_TRUE(table().verticalHeader()->isHidden());
    auto* layout = qobject_cast<QVBoxLayout*>(view.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(layout->spacing(), 0);
    // The second entry of the layout takes the spare height, so the rest keep theirs when the view
    // grows.
    EXPECT_EQ(layout->stretch(1), 1);
    EXPECT_EQ(view.filter_edit()->parentWidget()->layout()->contentsMargins(), QMargins(8, 6, 8, 2));
}

TEST_F(TableViewTest, AFileWithoutRowsShowsOneEmptyColumn)
{
    // A file of zero bytes is not an error: it gives no rows, but still one labelled column.
    load("empty.csv", "");
    EXPECT_EQ(labels(), QStringList{"Column 1"});
    EXPECT_EQ(table().rowCount(), 0);
    EXPECT_EQ(view.dims_label()->text(), "0 rows × 1 columns");
    EXPECT_EQ(handler.status_text(&view), "0 rows total  ·  1 columns");
}

TEST_F(TableViewTest, AHeaderRowLabelsColumnsAndCountsInTheStatusLine)
{
    QByteArray bytes = "id,name,score\n";
    for (int i = 0; i < 10; ++i)
        bytes += QByteArray::number(i) + ",n" + QByteArray::number(i) + "," + QByteArray::number(i * 10) + "\n";
    const QString path = load("scores.csv", bytes);
    EXPECT_EQ(labels(), (QStringList{"id", "name", "score"}));
    EXPECT_EQ(view.dims_label()->text(), "10 rows × 3 columns");
    EXPECT_EQ(handler.status_text(&view), "11 rows total  ·  3 columns");
    // The total of 11 includes the header row, while the 10 shown rows are data only. The status
    // line uses the first number and the label above the table the second.
    EXPECT_EQ(view.info(), (TableViewInfo{path, false, 11, 10, 3}));
    EXPECT_TRUE(table().isSortingEnabled());
}

TEST_F(TableViewTest, ColumnsFollowTheLongestRowUpToTheCap)
{
    // The first row holds only numbers, so all three rows are data and the labels are made up. The
    // second row has four cells and sets the column count; the others have no item beyond their
    // own length.
    load("ragged.csv", "1,2\n3,4,5,6\n7\n");
    EXPECT_EQ(labels(), (QStringList{"Column 1", "Column 2", "Column 3", "Column 4"}));
    EXPECT_EQ(column(2), (QStringList{"<none>", "5", "<none>"}));
    EXPECT_EQ(column(0), (QStringList{"1", "3", "7"}));

    TableView wide;
    QStringList cells;
    // 250 columns exceed the cap, so the last 50 are left out of the table and of the counts in
    // the label. Both rows are numeric and remain data.
    for (int i = 0; i < 250; ++i)
        cells << QString::number(i);
    wide.load_table(files.write("wide.csv", cells.join(',').toUtf8() + "\n" + cells.join(',').toUtf8()));
    EXPECT_EQ(wide.table()->columnCount(), 200);
    EXPECT_EQ(wide.dims_label()->text(), "2 rows × 200 columns");
}

TEST_F(TableViewTest, AShortHeaderLabelsOnlyItsOwnColumns)
{
    // Columns past the end of the header show the plain section number, not the "Column 3" form
    // used when a file has no header at all.
    load("short.csv", "a,b\n1,2,3,4\n");
    EXPECT_EQ(labels(), (QStringList{"a", "b", "3", "4"}));
}

TEST_F(TableViewTest, NumericColumnsSortByValue)
{
    // As texts, "10" would come before "9". The cells hold doubles, so they sort by value, and 1e3
    // is shown as "1000". The second column proves that whole rows move.
    load("n.csv", "n,t\n10,b\n9,c\n100,a\n1e3,d\n-2.5,e\n");
    table().sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(column(0), (QStringList{"-2.5", "9", "10", "100", "1000"}));
    EXPECT_EQ(column(1), (QStringList{"e", "c", "b", "a", "d"}));
}

TEST_F(TableViewTest, AClickOnAHeaderSortsByTheColumnAndASecondClickTurnsTheOrder)
{
    struct Case {
        const char* name;
        QByteArray csv;
        int column;
        QStringList ascending;
        QStringList descending;
    };
    // Each expected row is written as rows_text gives it. In the mixed case 2 and 10 compare by
    // value, but against "a" and "-" they compare as "2" and "10", which puts "-" first and "a"
    // last by code unit.
    const std::vector<Case> cases = {
        {"numbers by value",
         "n,t\n10,b\n9,c\n100,a\n1e3,d\n-2.5,e\n",
         0,
         {"-2.5|e", "9|c", "10|b", "100|a", "1000|d"},
         {"1000|d", "100|a", "10|b", "9|c", "-2.5|e"}},
        {"texts by code unit",
         "t,i\nb,1\nB,2\na,3\nä,4\nA,5\n",
         0,
         {"A|5", "B|2", "a|3", "b|1", "ä|4"},
         {"ä|4", "b|1", "a|3", "B|2", "A|5"}},
        // A number against a text compares the text the number shows.
        {"numbers and texts",
         "v,w\n10,r1\na,r2\n2,r3\n-,r4\n",
         0,
         {"-|r4", "2|r3", "10|r1", "a|r2"},
         {"a|r2", "10|r1", "2|r3", "-|r4"}},
        // An empty cell within its row sorts as an empty text; a row too short for the column goes
        // last in either order.
        {"empty cells, column 0",
         "a,b\n2,x\n,y\n1\n3,z\n",
         0,
         {"|y", "1|<none>", "2|x", "3|z"},
         {"3|z", "2|x", "1|<none>", "|y"}},
        // (An empty cell has its item only once its column was sorted by.)
        {"empty cells, column 1",
         "a,b\n2,x\n,y\n1\n3,z\n",
         1,
         {"2|x", "<none>|y", "3|z", "1|<none>"},
         {"3|z", "<none>|y", "2|x", "1|<none>"}},
        // Equal values keep the order they had, in both orders.
        {"ties stay in order",
         "k,id\n1,a\n2,b\n1,c\n2,d\n1,e\n",
         0,
         {"1|a", "1|c", "1|e", "2|b", "2|d"},
         {"2|b", "2|d", "1|a", "1|c", "1|e"}},
    };
    for (const Case& c : cases) {
        // A view as the window makes one for each file.
        TableView fresh;
        // A header that was clicked before would sort the next file on loading and change what the
        // first click does, so the cases must not share a view.
        fresh.load_table(files.write("sort.csv", c.csv));
        QTableWidget& shown = *fresh.table();
        click_header(shown, c.column);
        EXPECT_EQ(rows_text(shown), c.ascending) << c.name;
        EXPECT_EQ(shown.horizontalHeader()->sortIndicatorSection(), c.column) << c.name;
        EXPECT_EQ(shown.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder) << c.name;
        click_header(shown, c.column);
        EXPECT_EQ(rows_text(shown), c.descending) << c.name;
        EXPECT_EQ(shown.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder) << c.name;
        EXPECT_TRUE(shown.horizontalHeader()->isSortIndicatorShown()) << c.name;
    }
}

TEST_F(TableViewTest, ASortMovesValuesNotItems)
{
    // A full table: every row has an item in every column, so no item moves, is made or is dropped;
    // the model announces one layout change and no change of any cell.
    QByteArray csv = "k,a,b,c\n";
    // 2003 is prime and does not divide 7919, so the 2000 rows get 2000 different keys. Without
    // ties there is exactly one sorted order.
    for (int r = 0; r < 2000; ++r)
        csv += QByteArray::number((r * 7919) % 2003) + ",x" + QByteArray::number(r) + ",y,z\n";
    load("full.csv", csv);
    // Lists the item pointers by position. If the list is the same after a sort, the values
    // changed places and the items did not.
    const auto items = [&] {
        std::vector<const QTableWidgetItem*> out;
        for (int r = 0; r < table().rowCount(); ++r) {
            for (int c = 0; c < table().columnCount(); ++c)
                out.push_back(table().item(r, c));
        }
        return out;
    };
    const std::vector<const QTableWidgetItem*> before = items();
    const QStringList unsorted = column(0);
    // The spies start after the load, so they count the signals of the sort alone.
    QSignalSpy about(table().model(), &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(table().model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy cells(table().model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(table().model(), &QAbstractItemModel::modelReset);
    click_header(table(), 0);
    const QStringList keys = column(0);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
                               [](const QString& a, const QString& b) { return a.toDouble() < b.toDouble(); }));
    // Guards the next check: unmoved items would prove nothing if the sort had changed nothing.
    EXPECT_NE(keys, unsorted);
    EXPECT_EQ(items(), before);
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cells.count(), 0);
    EXPECT_EQ(reset.count(), 0);

    // Rows of two lengths: an item is taken out or placed only where a row takes the values of a
    // row of the other length; where both have a cell, the item stays.
    QByteArray ragged = "k,a,b,c,d\n";
    // Even rows have five cells and odd rows two, 500 of each, again with keys that do not repeat
    // because 1009 is prime.
    for (int r = 0; r < 1000; ++r)
        ragged += QByteArray::number((r * 7919) % 1009) + (r % 2 ? ",s\n" : ",l,m,n,o\n");
    load("ragged.csv", ragged);
    const std::vector<const QTableWidgetItem*> first = items();
    // The lengths are taken before the click. An item in column 4 exists only in rows of five
    // cells.
    const std::vector<int> lengths = [&] {
        std::vector<int> out;
        for (int r = 0; r < table().rowCount(); ++r)
            out.push_back(table().item(r, 4) ? 5 : 2);
        return out;
    }();
    click_header(table(), 0);
    const std::vector<const QTableWidgetItem*> second = items();
    int placed = 0;
    for (int r = 0; r < table().rowCount(); ++r) {
        for (int c = 0; c < 5; ++c) {
            const std::size_t at = std::size_t(r * 5 + c);
            // The first two columns exist in every row, so their items must stay. In the other
            // three an item must stay where the row had five cells before and has them again.
            // Position r * 5 + c matches the order in which items() collects.
            if (c < 2 || (lengths[std::size_t(r)] == 5 && second[at])) {
                EXPECT_EQ(second[at], first[at]) << r << "," << c;
            }
            // Counts the positions that hold another item than before; one that was emptied does
            // not count.
            placed += second[at] != first[at] && second[at];
        }
    }
    EXPECT_GT(placed, 0);
    // At most all 500 short rows become long, and each then needs three more items: 1500, which is
    // 3 * 1000 / 2.
    EXPECT_LE(placed, 3 * table().rowCount() / 2);
    // Row lengths are only exchanged, so the number of items stays at 3500.
    EXPECT_EQ(item_count(table()), 500 * 5 + 500 * 2);
}

TEST_F(TableViewTest, TheItemsHoldTheOnlyCopyOfTheValues)
{
    load("own.csv", "k,t\n3,c\n1,a\n2,b\n");
    // Checks the item type, since only items of TableCell::Type hand their values on during a
    // sort.
    const auto all_cells = [&] {
        for (int r = 0; r < table().rowCount(); ++r) {
            for (int c = 0; c < table().columnCount(); ++c) {
                if (table().item(r, c) && table().item(r, c)->type() != TableCell::Type)
                    return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(all_cells());

    // A value changed through its item is what a sort orders by, and moves on with its row; the item
    // stays where it is and takes another row's value.
    QTableWidgetItem* first = table().item(0, 1);
    // Changes row "3|c" to "3|a0". Column 1 then sorts as "a", "a0", "b", so the row moves to the
    // second place, and the item at the top now holds the "a" that came from the row with key 1.
    first->setText("a0");
    click_header(table(), 1);
    EXPECT_EQ(rows_text(table()), (QStringList{"1|a", "3|a0", "2|b"}));
    EXPECT_EQ(table().item(0, 1), first);
    EXPECT_EQ(first->text(), "a");

    // The table's own sort moves a row whose key changes in the sort column; the filter follows it.
    click_header(table(), 0);
    EXPECT_EQ(rows_text(table()), (QStringList{"1|a", "2|b", "3|a0"}));
    // Column 0 is the sort column, so the table sorts again by itself: the key 1 becomes 5 and its
    // row goes from first to last without a click.
    table().item(0, 0)->setData(Qt::EditRole, 5.0);
    EXPECT_EQ(rows_text(table()), (QStringList{"2|b", "3|a0", "5|a"}));
    view.filter_edit()->setText("b");
    EXPECT_EQ(visible_rows(), std::vector<int>{0});
    view.filter_edit()->setText("a0");
    EXPECT_EQ(visible_rows(), std::vector<int>{1});
    // The order turns to descending while the filter for "a0" is set. The matching row is the
    // middle one in both orders, and its neighbours must stay hidden after they change places.
    click_header(table(), 0);
    EXPECT_EQ(rows_text(table()), (QStringList{"5|a", "3|a0", "2|b"}));
    EXPECT_EQ(visible_rows(), std::vector<int>{1});
    EXPECT_TRUE(all_cells());
}

TEST_F(TableViewTest, AnItemPlacedFromOutsideMovesWhole)
{
    // Only the view's own cells hand their values on; another item goes with its row, as it is.
    load("other.csv", "k,t\n3,c\n1,a\n2,b,x\n");
    click_header(table(), 0);
    auto* other = new QTableWidgetItem("0");
    // After the click on column 0 the last row is "3|c". setItem deletes the old cell and owns the
    // new one. Column 1 is not the sort column at this point, so the row stays until the next
    // click.
    table().setItem(2, 1, other);
    click_header(table(), 1);
    EXPECT_EQ(rows_text(table()), (QStringList{"3|0|<none>", "1|a|<none>", "2|b|x"}));
    // The pointer itself has moved from row 2 to row 0, unlike the view's own cells, which stay
    // and exchange values.
    EXPECT_EQ(table().item(0, 1), other);
    click_header(table(), 1);
    EXPECT_EQ(rows_text(table()), (QStringList{"2|b|x", "1|a|<none>", "3|0|<none>"}));
    EXPECT_EQ(table().item(2, 1), other);
    view.filter_edit()->setText("0");
    EXPECT_EQ(visible_rows(), std::vector<int>{2});
}

TEST_F(TableViewTest, TheFilterTheCurrentCellAndTheSelectionFollowTheirRowsAsInAPlainTable)
{
    // The keys repeat after 101 rows, so 200 rows contain many ties, and the comparison also
    // covers the order of equal keys.
    QByteArray csv = "n,name,note\n";
    for (int r = 0; r < 200; ++r)
        csv += QByteArray::number((r * 37) % 101) + ",name" + QByteArray::number(r) + (r % 3 ? ",keep\n" : ",drop\n");
    const QString path = load("follow.csv", csv);
    QTableWidget plain;
    // The plain table is filled from the same reader and header split, so any difference found
    // later comes from the view's cells or its sort.
    const HeaderSplit split = _split_header(_read_rows(path).rows);
    plain.setColumnCount(3);
    plain.setRowCount(int(split.data_rows.size()));
    plain.setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < plain.rowCount(); ++r) {
        const QStringList cells = split.data_rows[std::size_t(r)].to_list();
        for (int c = 0; c < cells.size(); ++c)
            plain.setItem(r, c, plain_item(cells[c]));
    }
    // Sorting goes on after the fill. With it on, setItem could move a row at once, and the next
    // cell for row r would land in a different row.
    plain.setSortingEnabled(true);

    view.filter_edit()->setText("keep");
    for (int r = 0; r < plain.rowCount(); ++r)
        plain.setRowHidden(r, !plain.item(r, 2)->text().contains("keep"));
    for (QTableWidget* t : {&table(), &plain}) {
        t->setCurrentCell(7, 1);
        // Adds row 20 to the selection without clearing row 7, so two separate rows have to be
        // followed through the sorts.
        t->selectionModel()->select(t->model()->index(20, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    const QString current = table().currentItem()->text();
    const auto selected_rows = [](QTableWidget& t) {
        std::vector<int> out;
        for (const QModelIndex& index : t.selectionModel()->selectedRows())
            out.push_back(index.row());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Clicks column 0 in both orders, then the others, and returns to it. Column 2 holds just two
    // texts, so its result depends on the order the earlier clicks left, which must also agree.
    for (const int c : {0, 0, 1, 2, 0}) {
        click_header(table(), c);
        click_header(plain, c);
        ASSERT_EQ(texts(table()), texts(plain)) << "column " << c;
        for (int r = 0; r < plain.rowCount(); ++r)
            EXPECT_EQ(table().isRowHidden(r), plain.isRowHidden(r)) << "column " << c << " row " << r;
        EXPECT_EQ(table().currentRow(), plain.currentRow()) << "column " << c;
        EXPECT_EQ(table().currentColumn(), 1);
        EXPECT_EQ(table().currentItem()->text(), current);
        EXPECT_EQ(selected_rows(table()), selected_rows(plain)) << "column " << c;
        // A sort must leave repaints switched on, or the table would stay frozen on screen.
        EXPECT_TRUE(table().updatesEnabled());
    }
    // The filter still applies to the rows as they now stand, and copying reads the current cell.
    view.filter_edit()->setText("drop");
    for (int r = 0; r < table().rowCount(); ++r)
        EXPECT_EQ(table().isRowHidden(r), !table().item(r, 2)->text().contains("drop")) << r;
    // The key event goes straight to the table. The current cell lies in a "keep" row, which the
    // "drop" filter has just hidden, and its text is still what gets copied.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&table(), &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), current);
}

TEST_F(TableViewTest, ALoadSortsByTheHeadersIndicatorAsTheTableWould)
{
    // A fresh view keeps the file's order, without a layout change of the model.
    QSignalSpy about(table().model(), &QAbstractItemModel::layoutAboutToBeChanged);
    load("first.csv", "a,b\n3,x\n1,y\n2,z\n");
    EXPECT_EQ(about.count(), 0);
    EXPECT_EQ(column(0), (QStringList{"3", "1", "2"}));

    // A second file in the same view is sorted by the column and order the header shows, once.
    click_header(table(), 1);
    click_header(table(), 1);
    const QByteArray second = "a,b\n1,p\n2,\n3,q\n4,p\n5\n";
    about.clear();
    const QString path = load("second.csv", second);
    // One layout change means one sort after the fill, not one for each cell placed.
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(table().horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(table().horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    QTableWidget plain;
    const HeaderSplit split = _split_header(_read_rows(path).rows);
    plain.setColumnCount(2);
    plain.setRowCount(int(split.data_rows.size()));
    for (int r = 0; r < plain.rowCount(); ++r) {
        const QStringList cells = split.data_rows[std::size_t(r)].to_list();
        for (int c = 0; c < cells.size(); ++c)
            plain.setItem(r, c, plain_item(cells[c]));
    }
    // The indicator is set before sorting is enabled, because enabling sorts at once by whatever
    // the header shows.
    plain.horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    plain.setSortingEnabled(true);
    EXPECT_EQ(texts(table()), texts(plain));
    // Descending by b gives q, then the two p rows in file order, then the empty cell of row 2,
    // and last row 5, which has no second cell.
    EXPECT_EQ(column(0), (QStringList{"3", "1", "4", "2", "5"}));
}

TEST_F(TableViewTest, MakeItemStoresNumbersAndKeepsOtherTexts)
{
    struct Case {
        const char* text;
        std::optional<double> number;
    };
    // A comma is dropped as a group separator and is not read as a decimal point, so "12,5"
    // becomes 125.
    const std::vector<Case> cases = {
        {"1,234", 1234},
        {"12,5", 125},
        {" 42 ", 42},
        {"+7", 7},
        {".5", 0.5},
        {"1e3", 1000},
        {"1_000", 1000},
        {"42", 42},
        {"", std::nullopt},
        {",", std::nullopt},
        {"12 kg", std::nullopt},
        {"1.2.3", std::nullopt},
        {"0x1A", std::nullopt},
    };
    for (const Case& c : cases) {
        // The item goes into no table, so the test has to delete it itself.
        std::unique_ptr<QTableWidgetItem> item(_make_item(QString::fromUtf8(c.text)));
        const QVariant data = item->data(Qt::EditRole);
        // A number does not keep its spelling: "+7" is held as the double 7. The original text is
        // therefore compared only for values that are no number.
        if (c.number) {
            EXPECT_EQ(data.typeId(), QMetaType::Double) << c.text;
            EXPECT_EQ(data.toDouble(), *c.number) << c.text;
        } else {
            EXPECT_EQ(item->text(), QString::fromUtf8(c.text)) << c.text;
            EXPECT_EQ(data.typeId(), QMetaType::QString) << c.text;
        }
    }
}

TEST_F(TableViewTest, TheFilterShowsMatchingRows)
{
    load("f.csv", "name,city\nAnna,Bern\nbob,Abcville\nCara,Zug\n");
    // The filter text is trimmed and case is ignored, and a match in any cell is enough: "abc"
    // finds "Abcville" in the second column. A filter of spaces alone shows all rows.
    view.filter_edit()->setText("  ABC ");
    EXPECT_EQ(visible_rows(), std::vector<int>{1});
    view.filter_edit()->setText("a");
    EXPECT_EQ(visible_rows(), (std::vector<int>{0, 1, 2}));
    view.filter_edit()->setText("zug");
    EXPECT_EQ(visible_rows(), std::vector<int>{2});
    view.filter_edit()->setText("   ");
    EXPECT_EQ(visible_rows(), (std::vector<int>{0, 1, 2}));
    view.filter_edit()->setText("none");
    EXPECT_TRUE(visible_rows().empty());
    view.filter_edit()->clear();
    EXPECT_EQ(visible_rows(), (std::vector<int>{0, 1, 2}));
    // Hidden rows still count as shown rows of the record.
    view.filter_edit()->setText("none");
    EXPECT_EQ(view.info().shown_rows, 3);
}

TEST_F(TableViewTest, FilteringLeavesRepaintsAsItFoundThem)
{
    load("r.csv", "name\nAnna\nbob\n");
    view.filter_edit()->setText("ann");
    EXPECT_TRUE(table().updatesEnabled());
    // Inside a window that holds repaints back, the table follows the window again afterwards.
    QWidget window;
    view.setParent(&window);
    window.setUpdatesEnabled(false);
    view.filter_edit()->setText("bob");
    EXPECT_EQ(visible_rows(), std::vector<int>{1});
    // A child whose updates were switched off by a call of its own stays off when its window turns
    // them on again. Filtering must therefore not write back the false it merely inherited from
    // the window.
    window.setUpdatesEnabled(true);
    EXPECT_TRUE(table().updatesEnabled());
    // The view belongs to the fixture. If it were still a child when the local window is
    // destroyed, the window would delete it too.
    view.setParent(nullptr);
}

TEST_F(TableViewTest, AReloadKeepsTheFilterInForce)
{
    // The text is set while the table is still empty, so the load itself has to apply the filter
    // to the new rows.
    view.filter_edit()->setText("x");
    load("a.csv", "h\nx1\ny\nx2\n");
    EXPECT_EQ(visible_rows(), (std::vector<int>{0, 2}));
}

TEST_F(TableViewTest, TruncatedReadsEndTheStatusLine)
{
    // One line more than the limit is enough to mark the read as truncated. The total then gives
    // the rows that were read, not those in the file. All lines are numeric, so none is taken as a
    // header.
    load("many.csv", QByteArray("1\n").repeated(MAX_ROWS + 1));
    EXPECT_EQ(handler.status_text(&view), "50,000 rows total  ·  1 columns  ·  truncated for preview");
    EXPECT_EQ(view.dims_label()->text(), "50,000 rows × 1 columns");
}

TEST_F(TableViewTest, LargeFilesLoadUnderTheDialog)
{
    ProgressRecorder recorder;
    const QByteArray line =
        "abcdefghijklmnopqrstuvwxyz,0123456789,ABCDEFGHIJKLMNOPQRSTUVWXYZ,0123456789012345678\n"; // 85 bytes
    // A file of exactly TABLE_PROGRESS_BYTES loads without a dialog; one byte more opens it.
    load("exact.csv", korvat::test::lines_of_size(TABLE_PROGRESS_BYTES, line));
    EXPECT_TRUE(recorder.entries.empty());

    TableView other;
    other.load_table(files.write("over.csv", korvat::test::lines_of_size(TABLE_PROGRESS_BYTES + 1, line)));
    ASSERT_FALSE(recorder.entries.empty());
    EXPECT_EQ(recorder.entries.front().title, "Loading table");
    EXPECT_EQ(recorder.count(ProgressRecorder::Event::Opened), 1);
    EXPECT_EQ(recorder.count(ProgressRecorder::Event::Closed), 1);
    EXPECT_EQ(recorder.entries.back().event, ProgressRecorder::Event::Closed);
    // Keeps each label the first time it appears, so the list gives the stages of a load in order
    // however often each one reports.
    QStringList labels;
    for (const auto& entry : recorder.entries) {
        if (entry.event != ProgressRecorder::Event::ValueSet && !labels.contains(entry.label))
            labels << entry.label;
    }
    EXPECT_EQ(labels, (QStringList{"Parsing over.csv…", "Parsing rows…", "Filling table…"}));
}

TEST_F(TableViewTest, AFailedLoadClosesTheDialogAndKeepsThePath)
{
    ProgressRecorder recorder;
    // A large file that is no workbook: the reader fails after the dialog opened.
    const QString path = files.sparse("big.xlsx", TABLE_PROGRESS_BYTES + 1);
    // The error passes through load_file to the caller, and the dialog must be closed on that way
    // out as well.
    EXPECT_THROW(handler.load_file(&view, path), WorkbookError);
    EXPECT_EQ(recorder.count(ProgressRecorder::Event::Opened), 1);
    EXPECT_EQ(recorder.count(ProgressRecorder::Event::Closed), 1);
    // The path is recorded before the read can fail, while the row count stays at zero.
    EXPECT_EQ(view.info().file_path, path);
    EXPECT_EQ(view.info().total_rows, 0);
}

TEST_F(TableViewTest, FillingReportsEveryHundredthOfTheRows)
{
    std::vector<TableRow> rows;
    rows.push_back(TableRow::from_list({"a", "b", "c"}));
    for (int i = 0; i < 12345; ++i)
        rows.push_back(TableRow::from_list({QString::number(i), "x", "y"}));
    korvat::test::RecordingSink dialog;
    view._populate(std::move(rows), &dialog);
    EXPECT_EQ(dialog.ranges, (std::vector<korvat::test::RecordingSink::Range>{{12345, "Filling table…"}}));
    // A hundredth of 12345 rows is 123 in whole numbers, so reports come at 0, 123, 246 and so on
    // up to 12300. The header row is not part of the range, and the end itself is not reported.
    EXPECT_EQ(dialog.values, korvat::test::multiples_below(12345, 123));
    EXPECT_TRUE(view.dims_label()->text().startsWith("12,345 rows × "));
}

TEST_F(TableViewTest, WorkbooksLoadThroughTheSameView)
{
    korvat::test::WorkbookFixture spec;
    // Cells with t="s" hold an index into this list: 0 is "name" and 1 is "Anna". The inlineStr
    // cell carries its own text.
    spec.shared = QByteArray("<si><t>name</t></si><si><t>Anna</t></si>");
    spec.sheets = {
        "<row><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>n</t></is></c></row>"
        "<row><c t=\"s\"><v>1</v></c><c><v>10</v></c></row><row><c t=\"s\"><v>1</v></c><c><v>9</v></c></row>"};
    const QString path = files.path("book.XLSX");
    korvat::test::write_workbook(path, spec);
    handler.load_file(&view, path);
    EXPECT_EQ(labels(), (QStringList{"name", "n"}));
    table().sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(column(1), (QStringList{"9", "10"}));
    EXPECT_EQ(handler.status_text(&view), "3 rows total  ·  2 columns");
}

TEST_F(TableViewTest, ALongCellShowsABoundedPrefixAndKeepsItsWholeValue)
{
    // The word to search for stands after two million characters, far beyond what is displayed, so
    // finding or copying it proves that the whole value is used.
    const QString long_text = QString(2'000'000, u'x') + QStringLiteral("needle");
    load("long.csv", "name,note\nshort,plain\nlong," + long_text.toUtf8() + "\n");
    ASSERT_EQ(table().item(1, 1)->text(), long_text);

    // The delegate shows the prefix with the mark; short texts as they are.
    const auto* delegate = qobject_cast<QStyledItemDelegate*>(table().itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // The cut is made when the text is displayed, so the item's data keeps its full length.
    const QString shown = delegate->displayText(table().item(1, 1)->data(Qt::DisplayRole), QLocale());
    EXPECT_EQ(shown, QString(MAX_SHOWN_CHARACTERS, u'x') + QStringLiteral("…"));
    EXPECT_EQ(delegate->displayText(table().item(0, 1)->data(Qt::DisplayRole), QLocale()), "plain");

    // What a paint hands to the style stays within the bound.
    TextLengthStyle style;
    paint_through(view, style);
    EXPECT_GT(style.cells, 0);
    // The one extra character is the mark that follows the prefix.
    EXPECT_EQ(style.longest_cell, MAX_SHOWN_CHARACTERS + 1);

    // The filter and copying see the whole value.
    view.filter_edit()->setText("NEEDLE");
    EXPECT_EQ(visible_rows(), std::vector<int>{1});
    table().setCurrentCell(1, 1);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&table(), &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), long_text);
}

TEST_F(TableViewTest, LongHeaderLabelsAreShownBounded)
{
    // One shared string of a million characters labels all 200 columns.
    korvat::test::WorkbookFixture spec;
    spec.shared = "<si><t>" + QByteArray(1'000'000, 'h') + "</t></si><si><t>v</t></si>";
    // The first row refers to the same string in each cell. The second row is needed because a
    // single row is not taken as a header.
    spec.sheets = {"<row>" + QByteArray("<c t=\"s\"><v>0</v></c>").repeated(MAX_COLS) +
                   "</row><row><c t=\"s\"><v>1</v></c></row>"};
    const QString path = files.path("labels.xlsx");
    korvat::test::write_workbook(path, spec);
    handler.load_file(&view, path);
    ASSERT_EQ(table().columnCount(), MAX_COLS);
    // The labels read back already cut, whereas a cell's item returns its whole text.
    const QStringList shown = labels();
    EXPECT_EQ(shown.front(), QString(MAX_SHOWN_CHARACTERS, u'h') + QStringLiteral("…"));
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [&](const QString& l) { return l == shown.front(); }));

    TextLengthStyle style;
    paint_through(view, style);
    EXPECT_GT(style.labels, 0);
    EXPECT_LE(style.longest_label, MAX_SHOWN_CHARACTERS + 1);
}

TEST(TableCellOrder, IsExactlyTheOrderOfQtItems)
{
    const QStringList values = {
        "",      "abc",   "Abc",   "-x", "1abc", "é",     "Z",     " 5",  "10",   "9",
        "-2.5",  "1e3",   "1,234", "0",  "-0",   "inf",   "-inf",  "nan", "1e20", "0.001",
        "12 kg", "1.2.3", "ß",     "zz", "5x",   "-1e-7", "1e999", "1_0", "9e15", "12345678901234567890"};
    // Thirty values give 900 ordered pairs, each value with itself included. Both directions are
    // compared, so two cells that are equal, or a nan that is less than nothing, must answer like
    // Qt's items too.
    for (const QString& a : values) {
        for (const QString& b : values) {
            std::unique_ptr<QTableWidgetItem> cell_a(_make_item(a)), cell_b(_make_item(b));
            std::unique_ptr<QTableWidgetItem> plain_a(plain_item(a)), plain_b(plain_item(b));
            ASSERT_EQ(cell_a->type(), TableCell::Type);
            EXPECT_EQ(*cell_a < *cell_b, *plain_a < *plain_b) << a.toStdString() << " < " << b.toStdString();
            EXPECT_EQ(cell_a->text(), plain_a->text()) << a.toStdString();
            EXPECT_EQ(cell_a->data(Qt::EditRole).typeId(), plain_a->data(Qt::EditRole).typeId()) << a.toStdString();
        }
    }

    // The view's own items read and order the same way.
    std::vector<TableRow> rows{TableRow::from_list({"header"})};
    for (const QString& value : values)
        rows.push_back(TableRow::from_list({value}));
    TableView shown;
    shown._populate(std::move(rows));
    ASSERT_EQ(shown.table()->rowCount(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        // A fresh view keeps the order of the rows, so row i holds values[i]. In a row of one cell
        // even the empty text has an item, so the pointer can be followed.
        const QTableWidgetItem& item_a = *shown.table()->item(i, 0);
        std::unique_ptr<QTableWidgetItem> plain_a(plain_item(values[i]));
        ASSERT_EQ(item_a.type(), TableCell::Type);
        EXPECT_EQ(item_a.text(), plain_a->text()) << values[i].toStdString();
        EXPECT_EQ(item_a.data(Qt::EditRole).typeId(), plain_a->data(Qt::EditRole).typeId()) << values[i].toStdString();
        for (int j = 0; j < values.size(); ++j) {
            std::unique_ptr<QTableWidgetItem> plain_b(plain_item(values[j]));
            EXPECT_EQ(item_a < *shown.table()->item(j, 0), *plain_a < *plain_b)
                << values[i].toStdString() << " < " << values[j].toStdString();
        }
    }
}

TEST(NumberText, IsWhatQtWritesForTheNumber)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937_64 random(7);
    std::vector<double> numbers = {0.0,
                                   -0.0,
                                   1.0,
                                   1e6,
                                   1e-5,
                                   0.1 + 0.2,
                                   1e15,
                                   9007199254740991.0,
                                   9007199254740992.0,
                                   1e21,
                                   12345678901234567890.0,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::max()};
    for (int i = 0; i < 20000; ++i) {
        // Random bits taken as a double reach all sizes, denormals and nan included. memcpy reads
        // them without breaking the aliasing rules.
        const std::uint64_t bits = random();
        double number = 0;
        std::memcpy(&number, &bits, sizeof number);
        numbers.push_back(number);
        // Adds ordinary decimals, up to eight digits divided by a power of ten from 0 to 11, which
        // random bits would seldom produce.
        numbers.push_back(double(random() % 100000000) / std::pow(10.0, double(random() % 12)));
    }
    // Texts are compared, not numbers, so nan needs no special case.
    for (const double number : numbers)
        EXPECT_EQ(number_text(number), QVariant(number).toString()) << number;
}

TEST_F(TableViewTest, EmptyCellsTakeNoItems)
{
    // 1,000 rows with one value in the last of 200 columns; then 1,000 rows of 200 empty cells.
    load("last.csv", QByteArray(QByteArray(199, ',') + "7\n").repeated(1000));
    EXPECT_EQ(table().columnCount(), 200);
    // Each row has 200 cells but one item, for the 7; the 199 empty cells before it have none.
    EXPECT_EQ(item_count(table()), 1000);
    EXPECT_EQ(column(199), QStringList(1000, "7"));

    TableView commas;
    commas.load_table(files.write("commas.csv", QByteArray(QByteArray(199, ',') + "\n").repeated(1000)));
    EXPECT_EQ(commas.table()->rowCount(), 1000);
    // A row of nothing but empty cells still gets one item, so the count is 1000 and not zero.
    EXPECT_EQ(item_count(*commas.table()), 1000);

    // A workbook with one cell at column GR in each row.
    korvat::test::WorkbookFixture spec;
    QByteArray sheet;
    // G is 7 and R is 18, so GR is column 7 * 26 + 18 = 200. The cells before it are absent from
    // the row and get no items.
    for (int r = 1; r <= 1000; ++r)
        sheet += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"GR" + QByteArray::number(r) + "\"><v>" +
            QByteArray::number(r) + "</v></c></row>";
    spec.sheets = {sheet};
    const QString path = files.path("gr.xlsx");
    korvat::test::write_workbook(path, spec);
    TableView book;
    book.load_table(path);
    EXPECT_EQ(book.table()->columnCount(), 200);
    EXPECT_EQ(item_count(*book.table()), 1000);
}

TEST_F(TableViewTest, SortingAndFilteringMatchATableWithAnItemInEveryCell)
{
    // Numbers, texts, empty cells and rows of every length, against a table filled the plain way.
    const QStringList pool = {"",   "",   "",  "abc",  "Abc", "-x",        "1abc", "é",    "ÉCOLE", "Straße", "Z",
                              " 5", "10", "9", "-2.5", "1e3", "\"1,234\"", "inf",  "-inf", "nan",   "0",      "007"};
    std::mt19937 random(11);
    QByteArray csv = "h1,h2,h3,h4,h5,h6\n";
    for (int r = 0; r < 300; ++r) {
        QStringList cells;
        // Lengths run from 0 to 6, so some lines are empty and others fill all six columns. The
        // quoted "1,234" in the pool stays one cell despite its comma.
        const int length = int(random() % 7);
        for (int c = 0; c < length; ++c)
            cells << pool[int(random() % pool.size())];
        csv += cells.join(u',').toUtf8() + "\n";
    }
    const QString path = load("mixed.csv", csv);

    QTableWidget plain;
    const HeaderSplit split = _split_header(_read_rows(path).rows);
    plain.setColumnCount(table().columnCount());
    plain.setRowCount(int(split.data_rows.size()));
    for (int r = 0; r < plain.rowCount(); ++r) {
        const QStringList cells = split.data_rows[std::size_t(r)].to_list();
        for (int c = 0; c < cells.size() && c < plain.columnCount(); ++c)
            plain.setItem(r, c, plain_item(cells[c]));
    }
    plain.setSortingEnabled(true);
    // Both tables must agree before the first sort, so that a later difference is due to sorting.
    ASSERT_EQ(texts(table()), texts(plain));

    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        // Each sort starts from the order the last one left, so rows with equal values must also
        // have been kept in the same order.
        for (int c = 0; c < plain.columnCount(); ++c) {
            table().sortByColumn(c, order);
            plain.sortByColumn(c, order);
            ASSERT_EQ(texts(table()), texts(plain)) << "column " << c << " order " << int(order);
        }
    }
    // A click on a header sorts the same way, once and twice.
    table().horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    // Gives both headers the same section and order, since these decide what the next click does.
    plain.horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    ASSERT_EQ(texts(table()), texts(plain));
    for (const int c : {0, 0, 3, 1, 1, 5, 4, 2, 2}) {
        click_header(table(), c);
        click_header(plain, c);
        ASSERT_EQ(texts(table()), texts(plain)) << "click on column " << c;
    }

    // "1234" finds the cell written "1,234", because the filter reads the text shown for the
    // number. "ss" does not find "Straße", since lower case leaves ß as it is. No cell contains
    // U+FFFF, so the last two needles hide every row.
    for (const char* needle_text :
         {"a", "ABC", "1", "e", "-", "1e+03", "1234", "é", "école", "ss", "ß", "inf", "nan", "a\uffff", "\uffff"}) {
        const QString needle = QString::fromUtf8(needle_text);
        view.filter_edit()->setText(needle);
        // The expected result comes from the plain items: a row matches when the lower-case text
        // of any cell contains the trimmed, lower-case needle.
        const QString folded = needle.trimmed().toLower();
        for (int r = 0; r < plain.rowCount(); ++r) {
            bool match = false;
            for (int c = 0; c < plain.columnCount() && !match; ++c)
                match = plain.item(r, c) && plain.item(r, c)->text().toLower().contains(folded);
            EXPECT_EQ(table().isRowHidden(r), !match) << needle_text << " row " << r;
        }
    }
}

TEST(ShownText, CutsAfterTheBoundWithoutSplittingACharacter)
{
    EXPECT_EQ(shown_text(u""), "");
    // A text of exactly the bound gets no mark; the mark stands only where something was cut.
    EXPECT_EQ(shown_text(QString(MAX_SHOWN_CHARACTERS, u'a')), QString(MAX_SHOWN_CHARACTERS, u'a'));
    EXPECT_EQ(shown_text(QString(MAX_SHOWN_CHARACTERS + 1, u'a')), QString(MAX_SHOWN_CHARACTERS, u'a') + "…");
    // Characters beyond the first plane count once and stay whole.
    const QString clef = QStringLiteral("\U0001D11E");
    EXPECT_EQ(shown_text(clef.repeated(MAX_SHOWN_CHARACTERS)), clef.repeated(MAX_SHOWN_CHARACTERS));
    EXPECT_EQ(shown_text(clef.repeated(MAX_SHOWN_CHARACTERS + 1)), clef.repeated(MAX_SHOWN_CHARACTERS) + "…");
}

TEST(GroupDigits, SeparatesThousands)
{
    // Groups are counted from the right: 999 needs no comma, and 1234567 starts with a group of
    // one digit.
    EXPECT_EQ(group_digits(0), "0");
    EXPECT_EQ(group_digits(999), "999");
    EXPECT_EQ(group_digits(1000), "1,000");
    EXPECT_EQ(group_digits(12345), "12,345");
    EXPECT_EQ(group_digits(1234567), "1,234,567");
}
