#pragma once
// A volume source built in memory for the viewer tests: slices made by a function, some of them
// unreadable, every read counted; optionally one that also gives a slice's range without its array.

#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_viewer.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace korvat::test {

using utils::radmoor::NdArray;

struct FakeSourceLog {
    std::vector<std::int64_t> reads; ///< every index asked for, in order
    std::vector<std::int64_t> ranged; ///< every index whose range alone was asked for, in order
    int closes = 0;
};

class FakeSource : public toolboxes::glimora::handlers::tessaron::VolumeSource {
public:
    using Maker = std::function<NdArray(std::int64_t index)>;

    FakeSource(std::int64_t n, Maker make, std::shared_ptr<FakeSourceLog> log)
        : _make(std::move(make))
        , _log(std::move(log))
    {
        n_slices = n;
        name = QStringLiteral("Fake · %1 slices").arg(n);
        _file_path = QStringLiteral("/data/fake.vol");
    }

    std::set<std::int64_t> unreadable;
    std::string error = "broken slice";
    bool in_pieces = false; ///< answers slice_min_max, as a source that reads slices in pieces does

    NdArray get_slice(std::int64_t index) override
    {
        _log->reads.push_back(index);
        if (unreadable.count(index) > 0) {
            throw std::runtime_error(error);
        }
        return _make(index);
    }

    std::optional<std::pair<double, double>> slice_min_max(std::int64_t index) override
    {
        if (!in_pieces) {
            return VolumeSource::slice_min_max(index);
        }
        _log->ranged.push_back(index);
        if (unreadable.count(index) > 0) {
            throw std::runtime_error(error);
        }
        return _make(index).min_max();
    }

    void close() noexcept override { ++_log->closes; }

private:
    Maker _make;
    std::shared_ptr<FakeSourceLog> _log;
};

/// A rows × cols uint16 slice whose element [r][c] is base + r * cols + c.
inline NdArray ramp_slice(std::int64_t rows, std::int64_t cols, int base)
{
    std::vector<std::uint16_t> values(static_cast<std::size_t>(rows * cols));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<std::uint16_t>(base + static_cast<int>(i));
    }
    return NdArray::from_values<std::uint16_t>({rows, cols}, values);
}

/// A 2 × 2 float64 slice holding `low` once and `high` three times.
inline NdArray two_value_slice(double low, double high)
{
    return NdArray::from_values<double>({2, 2}, {low, high, high, high});
}

} // namespace korvat::test
