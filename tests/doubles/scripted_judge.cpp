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
        , m_script(script)
        , m_step(std::move(step))
    {
    }

    QCoro::Task<Verdict> decide(QString reply_text) override
    {
        m_script->m_judged.append(reply_text);
        if (m_step.kind == Kind::FailDecide)
            throw std::runtime_error(m_step.message.toStdString());
        if (m_step.kind == Kind::HardCancel)
            throw korvat::harness::OperationCancelled{};
        co_return m_step.verdict;
    }

private:
    ScriptedJudges* m_script;
    Step m_step;
};

ScriptedJudges::ScriptedJudges()
{
    m_previous = korvat::langgraph::set_validator_factory([this](korvat::harness::RunContext& ctx) {
        Step step = next_step();
        ++m_made;
        if (step.kind == Kind::FailMake)
            throw std::runtime_error(step.message.toStdString());
        return std::unique_ptr<korvat::langgraph::LangChainCompletionValidator>(new Judge(ctx, this, std::move(step)));
    });
}

ScriptedJudges::~ScriptedJudges()
{
    korvat::langgraph::set_validator_factory(std::move(m_previous));
    korvat::langgraph::set_validator_unbindable(false);
}

ScriptedJudges::Step ScriptedJudges::next_step()
{
    if (m_steps.empty()) {
        ADD_FAILURE() << "a completion verdict was asked with no scripted verdict left";
        throw std::logic_error("no scripted verdict left");
    }
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    return step;
}

ScriptedJudges& ScriptedJudges::complete()
{
    m_steps.push_back({Kind::Verdict, {false, QString()}, {}});
    return *this;
}

ScriptedJudges& ScriptedJudges::keep_working(const QString& reason)
{
    m_steps.push_back({Kind::Verdict, {true, reason}, {}});
    return *this;
}

ScriptedJudges& ScriptedJudges::fail_make(const QString& message)
{
    m_steps.push_back({Kind::FailMake, {}, message});
    return *this;
}

ScriptedJudges& ScriptedJudges::fail_decide(const QString& message)
{
    m_steps.push_back({Kind::FailDecide, {}, message});
    return *this;
}

ScriptedJudges& ScriptedJudges::hard_cancel()
{
    m_steps.push_back({Kind::HardCancel, {}, {}});
    return *this;
}

void ScriptedJudges::set_unbindable(bool unbindable)
{
    korvat::langgraph::set_validator_unbindable(unbindable);
}

} // namespace korvat::test
