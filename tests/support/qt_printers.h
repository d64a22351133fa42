/*
 * Overloads gtest's PrintTo inside Qt's namespace, where argument-dependent lookup finds them; the
 * list version prints each entry through the string version.
 */
#pragma once
// Readable gtest output for Qt text values.

#include <QString>
#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *out << (i > 0 ? ", " : "");
        PrintTo(list[i], out);
    }
    *out << ']';
}
QT_END_NAMESPACE
