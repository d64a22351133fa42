#pragma once
// A JSON value written as compact JSON text, for messages and readable test output.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

namespace korvat::utils {

/// `value` as compact JSON: a text quoted and escaped ("a\"b"), a number as JSON writes it, a list
/// or mapping as compact JSON; an absent value as null.
inline QString json_literal(const QJsonValue& value)
{
    // QJsonDocument writes only lists and mappings: write a one-element list and drop its brackets.
    const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(list.mid(1, list.size() - 2));
}

} // namespace korvat::utils
