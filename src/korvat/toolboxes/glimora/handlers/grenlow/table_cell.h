#pragma once
// The cells of the table view: a number or a text, kept typed so that sorting compares the values
// themselves instead of building two QVariants per comparison.

#include <QString>
#include <QStringView>
#include <QTableWidgetItem>
#include <QVariant>

namespace korvat::toolboxes::glimora::handlers::grenlow {

class TableView;

/// The text a numeric cell shows (and the filter searches): what Qt writes for the number
/// (`QVariant(number).toString()`), such as "1234", "0.5", "1e+06" or "inf".
QString number_text(double number);
/// Appends `number_text(number)` to `out`.
void append_number_text(QString& out, double number);

/// What one cell holds: a number, which sorts by value, or a text.
struct CellValue {
    QString text; ///< a text cell's text ("" for a number)
    double number = 0;
    bool is_number = false;
};

/// The value of a cell text: its number when the text, trimmed and with every comma removed, reads as
/// one (see `parse_float`); the text itself otherwise.
CellValue cell_value(QStringView text);

/// What a QTableWidgetItem with this value answers for its display and edit roles: the number as a
/// double, or the text.
QVariant display_value(const CellValue& value);

/// True when a QTableWidgetItem showing `a` sorts before one showing `b` (QTableWidgetItem's
/// operator<): two numbers by value, anything else by the texts the cells show, compared by UTF-16
/// code units; two numbers or two texts without making a QVariant.
bool value_less(const CellValue& a, const CellValue& b);

/// A table item holding its display value itself (what `_make_item` makes).
///
/// It answers every role as a QTableWidgetItem with that display value would (the edit role is the
/// display role), and orders against another TableCell, or a ShownCell, exactly as QTableWidgetItem
/// does (`value_less`).
class TableCell : public QTableWidgetItem {
public:
    static constexpr int Type = QTableWidgetItem::UserType + 1;

    explicit TableCell(QString text);
    explicit TableCell(double number);
    explicit TableCell(CellValue value);

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    bool operator<(const QTableWidgetItem& other) const override;
    QTableWidgetItem* clone() const override;

    const CellValue& value() const { return _value; }
    bool is_number() const { return _value.is_number; }
    double number() const { return _value.number; }
    /// The text of a text cell ("" for a numeric one).
    const QString& text_value() const { return _value.text; }

private:
    CellValue _value;
};

/// An item of the table view's table: it shows the value that the view holds for the item's place
/// (`TableView::_shown_value`), so a sort that gives a table row another data row to show moves no
/// item. An empty cell shows "". Otherwise it answers and orders as a TableCell with that value would.
class ShownCell : public QTableWidgetItem {
public:
    static constexpr int Type = QTableWidgetItem::UserType + 2;

    /// An item for table row `row`, column `column` of a TableView's table.
    ShownCell(int row, int column);

    QVariant data(int role) const override;
    /// A display or edit value becomes the value of the item's place (the data row it shows keeps it).
    void setData(int role, const QVariant& value) override;
    bool operator<(const QTableWidgetItem& other) const override;
    /// A TableCell with the shown value.
    QTableWidgetItem* clone() const override;

    /// The value shown; an empty text for an empty cell or an item outside a TableView.
    const CellValue& value() const;

    /// The place the view put the item at (its row and column in the table until the table's own sort
    /// moves it; the view then places it anew).
    int placed_row() const { return _row; }
    void place(int row, int column)
    {
        _row = row;
        _column = column;
    }

private:
    const TableView* view() const;

    int _row;
    int _column;
};

/// The value `item` shows when it is a TableCell or a ShownCell; nullptr for another item.
const CellValue* typed_value(const QTableWidgetItem& item);

} // namespace korvat::toolboxes::glimora::handlers::grenlow
