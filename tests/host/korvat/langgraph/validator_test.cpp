// The completion judge: what it asks the run's model and how it reads the answer.
#include <doubles/run_fixture.h>
#include <doubles/run_task.h>
#include <doubles/scripted_judge.h>

#include <korvat/langgraph/validator.h>

#include <gtest/gtest.h>

using namespace korvat::test;
using korvat::harness::OperationCancelled;
using korvat::langgraph::LangChainCompletionValidator;
using korvat::langgraph::make_validator;
using korvat::langgraph::parse_verdict;
using korvat::langgraph::Verdict;

// Each case pairs a raw model answer with the Verdict it must give: the bool is true when work
// goes on, the string is the reason.
TEST(ParseVerdict, ReadsCompleteAndContinueWithTheirReason)
{
    struct Case {
        const char* answer;
        Verdict expected;
    };
    // The opening word decides, in upper or lower case and after blank lines or Markdown marks.
    // After CONTINUE, a separator (colon, hyphen or dash) is dropped and the rest is the reason,
    // so "`CONTINUE` — missing plot" gives {true, "missing plot"}. Text after COMPLETE is ignored:
    // "The script is there." leaves the reason empty.
    const Case cases[] = {
        {"COMPLETE", {false, ""}},
        {"complete.", {false, ""}},
        {"\n\n  **COMPLETE**\nThe script is there.", {false, ""}},
        {"CONTINUE: the tests were not run", {true, "the tests were not run"}},
        {"Continue - no output file yet", {true, "no output file yet"}},
        {"`CONTINUE` — missing plot", {true, "missing plot"}},
        {"CONTINUE", {true, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(parse_verdict(QString::fromUtf8(c.answer)), c.expected);
    }
}

TEST(ParseVerdict, AnAnswerWithoutVerdictIsAnError)
{
    // The last answer does contain COMPLETE, but not as its opening word. It must throw, or a
    // sentence that merely mentions the word would end the work.
    for (const char* answer : {"", "  \n ", "I think the task is fine", "The reply is COMPLETE"}) {
        SCOPED_TRACE(answer);
        EXPECT_THROW(parse_verdict(QString::fromUtf8(answer)), std::runtime_error);
    }
}

TEST(CompletionValidator, AsksTheRunModelWithoutToolsAboutTaskAndReply)
{
    RunFixture f;
    f.start(QStringLiteral("Convert each CSV to PNG"));
    // The marker and the reason arrive in separate chunks, so decide() has to join the stream
    // before it parses the answer.
    f.model->push(Reply({text_chunk("CONTINUE: "), text_chunk("no PNG written")}));

    LangChainCompletionValidator judge(f.ctx);
    const Verdict verdict = run_task(judge.decide(QStringLiteral("I will now write the script.")));
    EXPECT_EQ(verdict, (Verdict{true, QStringLiteral("no PNG written")}));

    ASSERT_EQ(f.model->calls().size(), 1u);
    const ModelCall& call = f.model->last_call();
    EXPECT_TRUE(call.tools.isEmpty());
    EXPECT_EQ(call.types(), QStringList({"system", "human"}));
    EXPECT_TRUE(call.messages[0].content.contains(QStringLiteral("COMPLETE")));
    EXPECT_EQ(call.messages[1].content,
              QStringLiteral("TASK:\nConvert each CSV to PNG\n\nREPLY:\nI will now write the script."));
}

TEST(CompletionValidator, FailuresReachTheCaller)
{
    RunFixture f;
    // Replies are used up in the order pushed: the first decide() meets the stream error, the
    // second the cancellation. Both carry COMPLETE, so a swallowed failure could pass as a
    // finished task.
    f.model->push(Reply::text(QStringLiteral("COMPLETE")).failing_before(1, QStringLiteral("stream broke")));
    f.model->push(Reply::text(QStringLiteral("COMPLETE")).hard_cancelling_before(0));
    LangChainCompletionValidator judge(f.ctx);
    EXPECT_THROW(run_task(judge.decide(QStringLiteral("x"))), std::runtime_error);
    EXPECT_THROW(run_task(judge.decide(QStringLiteral("x"))), OperationCancelled);

    // With no model in the context, decide() must throw as well, not fall back to a default
    // verdict.
    f.ctx.model.reset();
    EXPECT_THROW(run_task(judge.decide(QStringLiteral("x"))), std::runtime_error);
}

TEST(ValidatorFactory, DefaultMakesTheModelJudgeAndTestsCanReplaceIt)
{
    RunFixture f;
    f.model->push_text(QStringLiteral("COMPLETE"));
    EXPECT_EQ(run_task(make_validator(f.ctx)->decide(QStringLiteral("done"))), (Verdict{false, QString()}));

    {
        ScriptedJudges judges;
        // Each make_validator() call below takes the next outcome: a verdict, a failure while
        // making, a failure in decide(), a cancellation.
        judges.keep_working(QStringLiteral("more")).fail_make().fail_decide().hard_cancel();
        EXPECT_EQ(run_task(make_validator(f.ctx)->decide(QStringLiteral("r1"))),
                  (Verdict{true, QStringLiteral("more")}));
        EXPECT_THROW(make_validator(f.ctx), std::runtime_error);
        auto failing = make_validator(f.ctx);
        EXPECT_THROW(run_task(failing->decide(QStringLiteral("r2"))), std::runtime_error);
        auto cancelling = make_validator(f.ctx);
        EXPECT_THROW(run_task(cancelling->decide(QStringLiteral("r3"))), OperationCancelled);
        // The failed make never reached decide(), so four makes leave only three judged replies.
        EXPECT_EQ(judges.judged(), QStringList({"r1", "r2", "r3"}));
        EXPECT_EQ(judges.made(), 4);

        judges.set_unbindable(true);
        EXPECT_THROW(korvat::langgraph::bind_validator_factory(), std::runtime_error);
    }
    // The scripted judges are gone: the model judges again, and binding works.
    f.model->push_text(QStringLiteral("CONTINUE: x"));
    EXPECT_EQ(run_task(make_validator(f.ctx)->decide(QStringLiteral("done"))), (Verdict{true, QStringLiteral("x")}));
    // Only the calls before and after the block reached the model; the scripted judges answered
    // without it.
    EXPECT_EQ(f.model->calls().size(), 2u);
}
