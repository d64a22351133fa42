#include <korvat/toolboxes/glimora/handlers/grenlow/table_cell.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

// Below 2^53 (and for finite, non-zero values) the shortest round-trip text in the shorter of the
// fixed and exponent forms is exactly what Qt writes; beyond it Qt pads its shortest digits with
// zeros where to_chars writes the exact value, and Qt writes -0 as "0".
constexpr double EXACT_INTEGERS = 9007199254740992.0;

} // namespace

void append_number_text(QString& out, double number)
{
    if (std::isfinite(number) && number != 0 && std::fabs(number) < EXACT_INTEGERS) {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out.append(QLatin1StringView(buffer, result.ptr - buffer));
    } else {
        out.append(QVariant(number).toString());
    }
}

QString number_text(double number)
{
    QString out;
    append_number_text(out, number);
    return out;
}

CellValue cell_value(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    std::optional<double> number;
    if (trimmed.contains(u',')) {
        QString literal = trimmed.toString();
        literal.remove(u',');
        number = parse_float(literal);
    } else {
        number = parse_float(trimmed);
    }
    return number ? CellValue{QString(), *number, true} : CellValue{text.toString(), 0, false};
}

QVariant display_value(const CellValue& value)
{
    return value.is_number ? QVariant(value.number) : QVariant(value.text);
}

bool value_less(const CellValue& a, const CellValue& b)
{
    if (a.is_number && b.is_number)
        return a.number < b.number;
    if (!a.is_number && !b.is_number)
        return a.text.compare(b.text) < 0;
    // A number against a text compares the texts the two cells show; a number's is never empty.
    if (a.is_number)
        return !b.text.isEmpty() && number_text(a.number).compare(b.text) < 0;
    return a.text.isEmpty() || a.text.compare(number_text(b.number)) < 0;
}

CellValue variant_value(const QVariant& value)
{
    if (value.typeId() == QMetaType::Double)
        return {QString(), value.toDouble(), true};
    return {value.toString(), 0, false};
}

const CellValue* typed_value(const QTableWidgetItem& item)
{
    if (item.type() == TableCell::Type)
        return &static_cast<const TableCell&>(item).value();
    return nullptr;
}

TableCell::TableCell(QString text)
    : TableCell(CellValue{std::move(text), 0, false})
{
}

TableCell::TableCell(double number)
    : TableCell(CellValue{QString(), number, true})
{
}

TableCell::TableCell(CellValue value)
    : QTableWidgetItem(Type)
    , _value(std::move(value))
{
}

QVariant TableCell::data(int role) const
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return display_value(_value);
    return QTableWidgetItem::data(role);
}

void TableCell::setData(int role, const QVariant& value)
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        _value = variant_value(value);
    // The base keeps its own copy too, and tells the table that the item changed.
    QTableWidgetItem::setData(role, value);
}

bool TableCell::operator<(const QTableWidgetItem& other) const
{
    const CellValue* theirs = typed_value(other);
    return theirs ? value_less(_value, *theirs) : QTableWidgetItem::operator<(other);
}

QTableWidgetItem* TableCell::clone() const
{
    return new TableCell(*this);
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
