#pragma once
// The agent's tests name the shared log capture through the doubles' namespace.

#include <support/log_capture.h>

namespace doubles {

using korvat::test::LogCapture;
using korvat::test::LogRecord;

} // namespace doubles
