#include <korvat/toolboxes/glimora/handlers/grenlow/table_cell.h>

#include <charconv>
#include <cmath>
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

TableCell::TableCell(QString text)
    : QTableWidgetItem(Type)
    , _text(std::move(text))
{
}

TableCell::TableCell(double number)
    : QTableWidgetItem(Type)
    , _number(number)
    , _is_number(true)
{
}

QVariant TableCell::data(int role) const
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return _is_number ? QVariant(_number) : QVariant(_text);
    return QTableWidgetItem::data(role);
}

void TableCell::setData(int role, const QVariant& value)
{
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        _is_number = value.typeId() == QMetaType::Double;
        _number = _is_number ? value.toDouble() : 0;
        _text = _is_number ? QString() : value.toString();
    }
    // The base keeps its own copy too, and tells the table that the item changed.
    QTableWidgetItem::setData(role, value);
}

bool TableCell::operator<(const QTableWidgetItem& other) const
{
    if (other.type() != Type)
        return QTableWidgetItem::operator<(other);
    const auto& cell = static_cast<const TableCell&>(other);
    if (_is_number && cell._is_number)
        return _number < cell._number;
    if (!_is_number && !cell._is_number)
        return _text.compare(cell._text) < 0;
    // A number against a text compares the texts the two cells show; a number's is never empty.
    if (_is_number)
        return !cell._text.isEmpty() && number_text(_number).compare(cell._text) < 0;
    return _text.isEmpty() || _text.compare(number_text(cell._number)) < 0;
}

QTableWidgetItem* TableCell::clone() const
{
    return new TableCell(*this);
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
