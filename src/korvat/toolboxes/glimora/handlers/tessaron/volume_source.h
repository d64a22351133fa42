#pragma once
// The contract of a lazy volume: an object opened on one file that knows how many slices it holds,
// hands out one slice at a time as an array, describes the file in a short properties text and
// releases the file at the end.

#include <korvat/utils/radmoor/nd_array.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace korvat::toolboxes::glimora::handlers::tessaron {

class VolumeSource {
public:
    VolumeSource() = default;
    virtual ~VolumeSource();
    VolumeSource(const VolumeSource&) = delete;
    VolumeSource& operator=(const VolumeSource&) = delete;

    /// Number of slices; every source sets it in its constructor.
    std::int64_t n_slices = 0;
    /// Display name of the opened volume.
    QString name = QStringLiteral("Volume");

    /// The slice with the 0-based number `index` (callers pass 0 <= index < n_slices): a 2-D
    /// (rows, columns) array, or one with 3 or 4 colour channels first or last. Callers only read
    /// it; it may share storage with data the source keeps. Read and decode failures propagate.
    virtual utils::radmoor::NdArray get_slice(std::int64_t index) = 0;

    /// What get_slice(index).min_max() gives, worked out while the slice is read piece by piece,
    /// without its whole array; none when the source can only build the array (the base's answer).
    /// Fails as get_slice(index) does. The range sampling takes a slice's range from here where it
    /// can, so that it holds no slice array for it.
    virtual std::optional<std::pair<double, double>> slice_min_max(std::int64_t index);

    /// "Source: ", "File: " and "Slices: " lines, then the source's own best-effort lines, joined
    /// by "\n" with no line feed at the end. Never throws.
    virtual QString properties();

    /// Releases what the source holds open. Never throws; calling it again does no harm.
    virtual void close() noexcept;

protected:
    /// The path exactly as passed to the constructor; "" for a source without a file.
    QString _file_path;
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron
