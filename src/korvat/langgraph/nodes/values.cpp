// Value helpers shared by the nodes: truth values and whole numbers of provider-shaped JSON,
// quoting and event publication.
#include <korvat/langgraph/nodes/internal.h>

#include <QJsonDocument>
#include <QtNumeric>

#include <cmath>
#include <limits>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcNodes, "korvat.langgraph.nodes")

namespace korvat::langgraph::detail {

// Whole doubles print without a fraction, so 3.0 gives "3" and 2.5 gives "2.5". Only a top-level
// null or boolean gets the None, True or False spelling; inside an array or object it keeps its
// JSON form.
QString display_text(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return QStringLiteral("None");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // The magnitude test keeps the cast within qint64. NaN fails the equality and an infinity
        // fails the limit, so both reach the floating-point form below, as does 1e18 itself.
        if (std::trunc(number) == number && std::fabs(number) < 1e18)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

namespace {

std::optional<std::int64_t> clamp_to_int64(double number)
{
    // NaN and the infinities are no whole numbers. A cast of an out-of-range double is undefined,
    // so larger magnitudes saturate; such counts are nonsense anyway.
    if (!std::isfinite(number))
        return std::nullopt;
    // The minimum, -2^63, is exact as a double, but the maximum would round up to 2^63 and
    // overflow the cast back. The upper bound is therefore written out as 2^63 - 1024.
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double highest = 9223372036854774784.0; // largest double below 2^63
    return static_cast<std::int64_t>(std::clamp(std::trunc(number), lowest, highest));
}

} // namespace

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (!qAddOverflow(a, b, &sum))
        return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b alone picks the
    // bound: the maximum plus 1 stays the maximum, the minimum plus -1 stays the minimum.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Null, undefined, arrays and
// objects give no value, which callers can tell from a real 0.
std::optional<std::int64_t> whole_number(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double:
        return clamp_to_int64(value.toDouble());
    case QJsonValue::String:
        return utils::ascii_whole_number(value.toString());
    default:
        return std::nullopt;
    }
}

namespace {

bool printable(char32_t code_point)
{
    // The plain space must be accepted before the category test, which rejects the other space
    // separators; a no-break space is thus escaped as \xa0.
    if (code_point == U' ')
        return true;
    switch (QChar::category(code_point)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

QString hex_escape(char32_t code_point)
{
    if (code_point < 0x100)
        return QStringLiteral("\\x%1").arg(code_point, 2, 16, QLatin1Char('0'));
    if (code_point < 0x10000)
        return QStringLiteral("\\u%1").arg(code_point, 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(code_point, 8, 16, QLatin1Char('0'));
}

} // namespace

QString quoted_name(const QString& text)
{
    // Double quotes are used only when they avoid escaping: it's becomes "it's", while a text with
    // both kinds is put in single quotes and its single quotes are escaped.
    const QChar quote = (text.contains(u'\'') && !text.contains(u'"')) ? u'"' : u'\'';
    QString out;
    out.reserve(text.size() + 2);
    out += quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code_point = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code_point = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (code_point == U'\\' || code_point == quote.unicode()) {
            out += u'\\';
            out += QChar(static_cast<char16_t>(code_point));
        } else if (code_point == U'\t') {
            out += QStringLiteral("\\t");
        } else if (code_point == U'\n') {
            out += QStringLiteral("\\n");
        } else if (code_point == U'\r') {
            out += QStringLiteral("\\r");
        } else if (!printable(code_point)) {
            out += hex_escape(code_point);
        } else {
            out += QString::fromUcs4(&code_point, 1);
        }
    }
    out += quote;
    return out;
}

// A plain function, not a coroutine: it hands on the sink's task, and a missing sink throws at the
// call itself rather than at the await.
QCoro::Task<void> publish(RunContext& ctx, EventType type, QJsonObject fields)
{
    if (!ctx.deps.emit)
        throw std::logic_error("the run context has no event sink");
    return ctx.deps.emit(type, std::move(fields));
}

QCoro::Task<void> publish_phase(RunContext& ctx, Phase phase)
{
    QJsonObject fields{{QStringLiteral("phase"), harness::phase_value(phase)}};
    return publish(ctx, EventType::PHASE_CHANGED, std::move(fields));
}

QCoro::Task<void> publish_notice(RunContext& ctx, QString message)
{
    QJsonObject fields{{QStringLiteral("message"), message}};
    return publish(ctx, EventType::NOTICE, std::move(fields));
}

} // namespace korvat::langgraph::detail
