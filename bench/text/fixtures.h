#pragma once
// Generated inputs of the text benchmarks.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <string>
#include <utility>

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

/// Sizes every shape is timed at: 50 KB, 200 KB, 1 MB and the character cap of the readers.
inline constexpr qsizetype SIZES[] = {50000, 200000, 1000000, 4000000};

/// Milliseconds one call of `run` takes.
template <typename Run>
double time_ms(Run&& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// The time of `run` for `size`, measured once per process and key: the baseline a shape's time is
/// divided by (plain prose of the same size).
template <typename Run>
double baseline_ms(const char* key, qsizetype size, Run&& run)
{
    static std::map<std::pair<std::string, qsizetype>, double> measured;
    const auto found = measured.find({key, size});
    if (found != measured.end())
        return found->second;
    run(); // warm up fonts and caches first, as the shapes timed after it find them
    return measured[{key, size}] = time_ms(run);
}

/// The resident memory of the process in MiB.
inline double resident_mib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024 * 1024) : 0;
}

} // namespace korvat::bench
