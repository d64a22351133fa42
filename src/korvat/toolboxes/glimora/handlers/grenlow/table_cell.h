#pragma once
// The cells of the table view: a number or a text, kept typed so that sorting compares the values
// themselves instead of building two QVariants per comparison.

#include <QString>
#include <QStringView>
#include <QTableWidgetItem>
#include <QVariant>

#include <utility>

namespace korvat::toolboxes::glimora::handlers::grenlow {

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

/// What a QTableWidgetItem that keeps `value` for its display and edit roles holds, as a value: a
/// double is a number, anything else its text.
CellValue variant_value(const QVariant& value);

/// A table item holding its display value itself (what `_make_item` makes).
///
/// It answers every role as a QTableWidgetItem with that display value would (the edit role is the
/// display role), and orders against another TableCell exactly as QTableWidgetItem does
/// (`value_less`).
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

    /// Moves the value out, leaving an empty text, without telling the table: the view's sort moves
    /// the values of whole rows between cells and announces the change of all of them at once.
    CellValue take_value() { return std::exchange(_value, CellValue()); }
    /// Makes `value` the cell's value without telling the table (see `take_value`).
    void put_value(CellValue value) { _value = std::move(value); }

private:
    CellValue _value;
};

/// The value `item` shows when it is a TableCell; nullptr for another item.
const CellValue* typed_value(const QTableWidgetItem& item);

} // namespace korvat::toolboxes::glimora::handlers::grenlow
