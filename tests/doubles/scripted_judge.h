#pragma once
// Scripted completion judges, installed through the validator factory for the life of the object.

#include <korvat/langgraph/validator.h>

#include <QString>
#include <QStringList>

#include <deque>

namespace korvat::test {

/// While alive, every judge the nodes make answers from this script, one step per verdict:
/// `complete()`, `keep_working(reason)`, or a fault. Restores the previous factory (and the judge's
/// bindability) when destroyed. A verdict asked with an empty script is a test failure.
class ScriptedJudges {
public:
    ScriptedJudges();
    ~ScriptedJudges();
    ScriptedJudges(const ScriptedJudges&) = delete;
    ScriptedJudges& operator=(const ScriptedJudges&) = delete;

    /// Next verdict: the task is complete, (false, "").
    ScriptedJudges& complete();
    /// Next verdict: keep working, (true, reason).
    ScriptedJudges& keep_working(const QString& reason = {});
    /// Next judge cannot be made: the factory throws std::runtime_error(message).
    ScriptedJudges& fail_make(const QString& message = QStringLiteral("judge unavailable"));
    /// Next judge's decide throws std::runtime_error(message).
    ScriptedJudges& fail_decide(const QString& message = QStringLiteral("judge failed"));
    /// Next judge's decide throws OperationCancelled.
    ScriptedJudges& hard_cancel();
    /// While true, binding the judge fails (bind_validator_factory throws).
    void set_unbindable(bool unbindable);

    /// The reply texts handed to decide, in order.
    const QStringList& judged() const { return _judged; }
    /// Judges made so far.
    int made() const { return _made; }
    std::size_t pending() const { return _steps.size(); }

private:
    enum class Kind { Verdict, FailMake, FailDecide, HardCancel };
    struct Step {
        Kind kind;
        korvat::langgraph::Verdict verdict;
        QString message;
    };
    class Judge;
    Step next_step();

    std::deque<Step> _steps;
    QStringList _judged;
    int _made = 0;
    korvat::langgraph::ValidatorFactory _previous;
};

} // namespace korvat::test
