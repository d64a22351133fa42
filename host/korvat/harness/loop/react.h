#pragma once

#include <QString>

namespace korvat::harness::loop {

/// True when a reply hands the work off to imaginary helpers instead of doing it.
bool _looks_like_fake_delegation(const QString& text);

} // namespace korvat::harness::loop
