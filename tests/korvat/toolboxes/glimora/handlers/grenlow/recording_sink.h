/*
 * Keeps every call made to a progress sink so that a test can compare them with expected lists.
 * Ranges and values go to separate vectors in call order, so their order relative to each other is
 * lost.
 */
#pragma once
// A progress sink that records its calls.

#include <korvat/toolboxes/glimora/progress_sink.h>

#include <QString>

#include <cstdint>
#include <vector>

namespace korvat::test {

class RecordingSink : public toolboxes::glimora::ProgressSink {
public:
    struct Range {
        std::int64_t maximum;
        QString label;
        bool operator==(const Range&) const = default;
    };
    void set_range(std::int64_t maximum, const QString& label) override { ranges.push_back({maximum, label}); }
    void set_value(std::int64_t value) override { values.push_back(value); }

    std::vector<Range> ranges;
    std::vector<std::int64_t> values;
};

/// 0, step, 2·step, … below `end`.
inline std::vector<std::int64_t> multiples_below(std::int64_t end, std::int64_t step)
{
    std::vector<std::int64_t> out;
    // The step must be above zero, or the loop would not end for a positive `end`.
    for (std::int64_t v = 0; v < end; v += step)
        out.push_back(v);
    return out;
}

} // namespace korvat::test
