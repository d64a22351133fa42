#pragma once
// The completion judge: asks the run's model whether a reply completes the task.

#include <korvat/harness/types.h>

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace korvat::langgraph {

/// A judge's verdict on a reply.
struct Verdict {
    bool should_continue = false; ///< work remains: the reply does not complete the task
    QString reason; ///< why work remains, as the judge said it; "" when it gave none
    bool operator==(const Verdict&) const = default;
};

class LangChainCompletionValidator {
public:
    explicit LangChainCompletionValidator(harness::RunContext& ctx);
    virtual ~LangChainCompletionValidator() = default;
    /// Asks `ctx.model`, without tools, whether `reply_text` completes the run's task (`ctx.run.prompt`),
    /// and parses its verdict (parse_verdict). A failing stream, a run without a model or an answer
    /// without a verdict throws.
    virtual QCoro::Task<Verdict> decide(QString reply_text);

protected:
    harness::RunContext& _ctx;
};

/// How judges are made (one per verdict). Tests replace it; the default makes a LangChainCompletionValidator.
using ValidatorFactory = std::function<std::unique_ptr<LangChainCompletionValidator>(harness::RunContext&)>;
/// Installs `factory` (an empty one restores the default) and returns the one it replaces.
ValidatorFactory set_validator_factory(ValidatorFactory factory);
/// The factory in use, bound at each verdict. Throws std::runtime_error while the judge is marked
/// unbindable (set_validator_unbindable), as when the judge's module cannot be loaded.
ValidatorFactory bind_validator_factory();
/// Test seam: while true, bind_validator_factory() throws.
void set_validator_unbindable(bool unbindable);
/// bind_validator_factory() applied to `ctx`.
std::unique_ptr<LangChainCompletionValidator> make_validator(harness::RunContext& ctx);

/// The verdict in a judge's answer: its first non-blank line, read without surrounding Markdown
/// emphasis, starts with "COMPLETE" {false, ""} or "CONTINUE" {true, the text after it without
/// leading ":", "-", "—" and blanks); letter case does not matter. Anything else is no verdict
/// and throws std::runtime_error.
Verdict parse_verdict(const QString& answer);

} // namespace korvat::langgraph
