#include <korvat/harness/types.h>

namespace korvat::harness {

QString phase_value(Phase phase)
{
    switch (phase) {
    case Phase::THINK: return QStringLiteral("think");
    case Phase::ACT: return QStringLiteral("act");
    case Phase::OBSERVE: return QStringLiteral("observe");
    case Phase::VERIFY: return QStringLiteral("verify");
    case Phase::DONE: return QStringLiteral("done");
    }
    return {};
}

RunContext& run_context(const RunConfig& config)
{
    if (!config.configurable || config.configurable->ctx == nullptr)
        throw MissingRunContext();
    return *config.configurable->ctx;
}

} // namespace korvat::harness
