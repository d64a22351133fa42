#pragma once
// Helpers for turning a fuzz input into the values a target needs; Qt Core only.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace korvat::fuzz {

/// The input as raw bytes, without a copy.
inline QByteArray bytes_of(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

/// The input as text: UTF-8 when the first byte is even, else the rest as UTF-16 code units (unpaired
/// surrogates included), so that both every decoded text and every string shape come up.
inline QString text_of(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    if (data[0] % 2 == 0)
        return QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    return QString(reinterpret_cast<const QChar*>(data + 1), qsizetype((size - 1) / 2));
}

/// `text` repeated to at least `size` units: quadratic work on long lines shows as a timeout.
inline QString repeated_to(const QString& text, qsizetype size)
{
    return text.isEmpty() ? text : text.repeated(size / text.size() + 1);
}

/// Writes `bytes` to a file named `name` in a folder that lives as long as the process.
inline QString write_file(const QString& name, const QByteArray& bytes)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    return path;
}

} // namespace korvat::fuzz
