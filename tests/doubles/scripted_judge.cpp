/*
 * Replaces the factory that makes completion validators with one that hands out judges following a
 * queue of steps. A step is taken when a judge is made, and the judge keeps it until decide plays
 * it as a verdict or an exception. The judges write back to the ScriptedJudges object through a
 * raw pointer, so it must still exist when decide runs.
 */
#include <doubles/scripted_judge.h>

#include <korvat/harness/types.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvat::test {

using korvat::langgraph::Verdict;

class ScriptedJudges::Judge : public korvat::langgraph::LangChainCompletionValidator {
public:
    Judge(korvat::harness::RunContext& ctx, ScriptedJudges* script, Step step)
        : LangChainCompletionValidator(ctx)
        , _script(script)
        , _step(std::move(step))
    {
    }

    QCoro::Task<Verdict> decide(QString reply_text) override
    {
        // Noted before any fault, so judged() also lists replies whose verdict threw.
        _script->_judged.append(reply_text);
        if (_step.kind == Kind::FailDecide)
            throw std::runtime_error(_step.message.toStdString());
        if (_step.kind == Kind::HardCancel)
            throw korvat::harness::OperationCancelled{};
        co_return _step.verdict;
    }

private:
    ScriptedJudges* _script;
    Step _step;
};

ScriptedJudges::ScriptedJudges()
{
    _previous = korvat::langgraph::set_validator_factory([this](korvat::harness::RunContext& ctx) {
        Step step = next_step();
        // Counted after next_step(), so a request on an empty script is not counted, while a
        // fail_make step is.
        ++_made;
        if (step.kind == Kind::FailMake)
            throw std::runtime_error(step.message.toStdString());
        return std::unique_ptr<korvat::langgraph::LangChainCompletionValidator>(new Judge(ctx, this, std::move(step)));
    });
}

ScriptedJudges::~ScriptedJudges()
{
    // Nested objects must be destroyed in reverse order, since each puts back the factory it
    // found.
    korvat::langgraph::set_validator_factory(std::move(_previous));
    korvat::langgraph::set_validator_unbindable(false);
}

ScriptedJudges::Step ScriptedJudges::next_step()
{
    if (_steps.empty()) {
        // The recorded failure fails the test even if the calling code catches the exception
        // below.
        ADD_FAILURE() << "a completion verdict was asked with no scripted verdict left";
        throw std::logic_error("no scripted verdict left");
    }
    Step step = std::move(_steps.front());
    _steps.pop_front();
    return step;
}

ScriptedJudges& ScriptedJudges::complete()
{
    _steps.push_back({Kind::Verdict, {false, QString()}, {}});
    return *this;
}

ScriptedJudges& ScriptedJudges::keep_working(const QString& reason)
{
    _steps.push_back({Kind::Verdict, {true, reason}, {}});
    return *this;
}

ScriptedJudges& ScriptedJudges::fail_make(const QString& message)
{
    _steps.push_back({Kind::FailMake, {}, message});
    return *this;
}

ScriptedJudges& ScriptedJudges::fail_decide(const QString& message)
{
    _steps.push_back({Kind::FailDecide, {}, message});
    return *this;
}

ScriptedJudges& ScriptedJudges::hard_cancel()
{
    _steps.push_back({Kind::HardCancel, {}, {}});
    return *this;
}

void ScriptedJudges::set_unbindable(bool unbindable)
{
    korvat::langgraph::set_validator_unbindable(unbindable);
}

} // namespace korvat::test
