#pragma once

#include <cstdint>

namespace korvat::harness::context {

/// The run's budget of model-input tokens.
struct TokenBudget {
    /// A default that fits the context windows of current chat models with room for the reply.
    std::int64_t total = 128000;
    bool operator==(const TokenBudget&) const = default;
};

} // namespace korvat::harness::context
