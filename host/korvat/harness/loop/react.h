#pragma once

#include <QString>

namespace korvat::harness::loop {

/// True when a reply hands the work off to imaginary helpers instead of doing it: a reply without a code
/// fence ("```") that mentions, in any letter case, a "sub-agent"/"subagent"/"sub agent", delegating
/// ("delegate to", "delegating to", "delegate this", "delegate the"), handing off ("hand off to",
/// "hand this off"), "another agent", "other agents" or a "team member".
bool _looks_like_fake_delegation(const QString& text);

} // namespace korvat::harness::loop
