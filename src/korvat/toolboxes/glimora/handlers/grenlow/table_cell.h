#pragma once
// One cell of the table view: a number or a text, kept typed so that sorting compares the values
// themselves instead of building two QVariants per comparison.

#include <QString>
#include <QTableWidgetItem>
#include <QVariant>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// The text a numeric cell shows (and the filter searches): what Qt writes for the number
/// (`QVariant(number).toString()`), such as "1234", "0.5", "1e+06" or "inf".
QString number_text(double number);
/// Appends `number_text(number)` to `out`.
void append_number_text(QString& out, double number);

/// A table item holding its display value itself: a number, which sorts by value, or a text.
///
/// It answers every role as a QTableWidgetItem with that display value would (the edit role is the
/// display role), and orders against another TableCell exactly as QTableWidgetItem does: two numbers
/// by value, anything else by the texts the cells show, compared by UTF-16 code units; two numbers or
/// two texts without making a QVariant.
class TableCell : public QTableWidgetItem {
public:
    static constexpr int Type = QTableWidgetItem::UserType + 1;

    explicit TableCell(QString text);
    explicit TableCell(double number);

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    bool operator<(const QTableWidgetItem& other) const override;
    QTableWidgetItem* clone() const override;

    bool is_number() const { return _is_number; }
    double number() const { return _number; }
    /// The text of a text cell ("" for a numeric one).
    const QString& text_value() const { return _text; }

    /// The data row the cell was read in (its row before any sort); -1 when not set.
    int source_row = -1;

private:
    QString _text;
    double _number = 0;
    bool _is_number = false;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
