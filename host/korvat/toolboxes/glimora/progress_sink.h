#pragma once
// Where a reader reports how far it got: the loading dialog in the window, a recording fake in tests.

#include <QString>

#include <cstdint>

namespace korvat::toolboxes::glimora {

/// Receives progress while a view reads or fills on the user-interface thread. A reader handed no
/// sink (nullptr) makes no progress calls at all; errors a sink throws end the read.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    /// Makes the bar determinate over 0..maximum (0 allowed) and shows `label`.
    virtual void set_range(std::int64_t maximum, const QString& label) = 0;
    /// Moves the bar; the value may reach or pass the maximum.
    virtual void set_value(std::int64_t value) = 0;
};

} // namespace korvat::toolboxes::glimora
