#pragma once
// The truth value of a provider-shaped JSON value, as the agent's nodes and tools test it.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace korvat::utils {

/// "Absent, no value, empty, zero or false": an undefined or null value, false, a number equal to
/// zero, or an empty text, list or mapping. NaN is no zero, so it is not falsy.
inline bool is_empty_value(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return true;
    case QJsonValue::Bool:
        return !value.toBool();
    case QJsonValue::Double:
        return value.toDouble() == 0.0;
    case QJsonValue::String:
        return value.toString().isEmpty();
    case QJsonValue::Array:
        return value.toArray().isEmpty();
    case QJsonValue::Object:
        return value.toObject().isEmpty();
    }
    return true;
}

} // namespace korvat::utils
