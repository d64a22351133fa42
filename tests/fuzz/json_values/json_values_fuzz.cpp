// Any JSON value (the input as a JSON document, and the items of a list) reads as display text, JSON
// text, a whole number and a truth value; any text reads as whole numbers, lines and a quoted name.
#include <fuzz/fuzz_input.h>

#include <korvat/langgraph/nodes/internal.h>
#include <korvat/utils/json_text.h>
#include <korvat/utils/whole_numbers.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace korvat::langgraph::detail;

namespace {

void read_value(const QJsonValue& value)
{
    display_text(value);
    whole_number(value);
    is_empty_value(value);
    korvat::utils::json_literal(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = korvat::fuzz::bytes_of(data, size);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    read_value(value);
    for (const QJsonValue& item : doc.array())
        read_value(item);
    for (const QJsonValue& item : doc.object())
        read_value(item);
    const QString text = korvat::fuzz::text_of(data, size);
    read_value(text);
    korvat::utils::ascii_whole_number(text);
    const std::int64_t limit = size > 0 ? std::int64_t(data[0]) << 40 : 0;
    if (const auto number = korvat::utils::written_whole_number(text, limit);
        number && (*number > limit || *number < -limit))
        std::abort();
    split_lines(text);
    quoted_name(text);
    saturating_add(whole_number(text).value_or(0), limit);
    return 0;
}
