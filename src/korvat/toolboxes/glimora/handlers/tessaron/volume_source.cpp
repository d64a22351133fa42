/*
 * Supplies what a source inherits unless it overrides it: a three-line properties text, no slice
 * range worked out ahead of the array, and a close that does nothing.
 */
#include "volume_source.h"

#include <QStringList>

namespace korvat::toolboxes::glimora::handlers::tessaron {

VolumeSource::~VolumeSource() = default;

QString VolumeSource::properties()
{
    return QStringList{QStringLiteral("Source: ") + name, QStringLiteral("File: ") + _file_path,
                       QStringLiteral("Slices: ") + QString::number(n_slices)}
        .join(QLatin1Char('\n'));
}

std::optional<std::pair<double, double>> VolumeSource::slice_min_max(std::int64_t)
{
    return std::nullopt;
}

void VolumeSource::close() noexcept
{
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
