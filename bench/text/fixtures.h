#pragma once
// Generated inputs of the text benchmarks.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace korvat::bench {

/// A folder for generated files that lives as long as the benchmark program.
inline QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

inline QString write_file(const QString& name, const QByteArray& bytes)
{
    const QString path = scratch().filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

/// `unit` repeated until `size` bytes (the last copy cut).
inline QByteArray repeat_to(const QByteArray& unit, qsizetype size)
{
    QByteArray out = unit.repeated(size / unit.size() + 1);
    out.truncate(size);
    return out;
}

} // namespace korvat::bench
