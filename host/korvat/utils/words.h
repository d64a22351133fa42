#pragma once
// Word lists written as one space-separated text.

#include <QSet>
#include <QString>
#include <QStringList>

namespace korvat::utils {

/// The words of `spaced` (separated by spaces) as a set.
inline QSet<QString> word_set(const QString& spaced)
{
    const QStringList words = spaced.split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(words.begin(), words.end());
}

} // namespace korvat::utils
