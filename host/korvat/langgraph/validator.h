#pragma once
// The completion judge: asks the run's model whether a reply completes the task.

#include <korvat/harness/types.h>

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>

namespace korvat::langgraph {

/// A verdict: (should_continue, reason).
using Verdict = std::pair<bool, QString>;

class LangChainCompletionValidator {
public:
    explicit LangChainCompletionValidator(harness::RunContext& ctx);
    virtual ~LangChainCompletionValidator() = default;
    /// Asks `ctx.model`, without tools, whether `reply_text` completes the task, and parses its verdict.
    virtual QCoro::Task<Verdict> decide(QString reply_text);

protected:
    harness::RunContext& m_ctx;
};

/// How judges are made (one per verdict). Tests replace it; the default makes a LangChainCompletionValidator.
using ValidatorFactory = std::function<std::unique_ptr<LangChainCompletionValidator>(harness::RunContext&)>;
ValidatorFactory set_validator_factory(ValidatorFactory factory);
std::unique_ptr<LangChainCompletionValidator> make_validator(harness::RunContext& ctx);

} // namespace korvat::langgraph
