// Verification of text-only replies, nudges, and the one budget extension.
#include "node_fixture.h"

#include <functional>

using namespace korvat::test;
using korvat::harness::EmitFn;

namespace {

// Runs the nodes against scripted judges and also notes how long the run was at each notice,
// because the two nodes record the nudge turn at different moments.
struct VerifyTest : NodeFixture {
    /// The number of run turns at each NOTICE, to see whether the nudge turn came first.
    std::vector<std::size_t> turns_at_notice;

    void SetUp() override
    {
        fx.start(QStringLiteral("Plot the CSV"));
        state.prompt = QStringLiteral("Plot the CSV");
        // The recorder's emitter is copied before it is replaced, so the wrapper can pass each
        // event on to it. The copy is captured by value because this local ends with SetUp, long
        // before events are sent.
        EmitFn inner = fx.ctx.deps.emit;
        fx.ctx.deps.emit = [this, inner](EventType type, QJsonObject fields) {
            // The length is taken before forwarding, so it shows the run as it was when the notice
            // was sent.
            if (type == EventType::NOTICE)
                turns_at_notice.push_back(fx.ctx.run.turns.size());
            return inner(type, std::move(fields));
        };
    }

    void reply(const QString& text) { state.messages.push_back(ChatMessage::assistant(text)); }
};

} // namespace

// The counter goes up even when the judge says the task is complete, here from 1 to 2. The judged
// reply becomes both the summary and the final text. No nudge is written, so the run still has
// just its starting turn.
TEST_F(VerifyTest, ACompleteTaskEndsWithTheReply)
{
    reply("All plots saved.");
    state.no_progress = 1;
    judges.complete();
    StateUpdate expected;
    expected.should_continue = false;
    expected.no_progress = 2;
    expected.ok = true;
    expected.summary = QStringLiteral("All plots saved.");
    expected.final_text = QStringLiteral("All plots saved.");
    EXPECT_EQ(run(verify_node), expected);
    EXPECT_EQ(fx.events.lines(), QStringList{"phase.changed: verify"});
    EXPECT_EQ(judges.judged(), QStringList{"All plots saved."});
    EXPECT_EQ(fx.ctx.run.turns.size(), 1u);
}

TEST_F(VerifyTest, TheStoredFinalTextIsJudgedBeforeABlankNewestReply)
{
    state.final_text = QStringLiteral("earlier answer");
    reply("");
    // Two verdicts are queued, one for each run of the node below.
    judges.complete().complete();
    EXPECT_EQ(run(verify_node).final_text, QStringLiteral("earlier answer"));
    // Resetting the state drops the stored text and the messages, so the judge gets an empty text
    // and the summary is empty too.
    state = {};
    EXPECT_EQ(run(verify_node).summary, QString());
    EXPECT_EQ(judges.judged(), QStringList({"earlier answer", ""}));
}

// The nudge goes out twice, as a message in the update and as a user turn in the run, with the
// same text. The update has no ok, summary or final text, since the run goes on. At the notice the
// run already has 2 turns: the starting one and the nudge.
TEST_F(VerifyTest, AnUnfinishedTaskGetsANudgeTurnThenANotice)
{
    reply("I will now plot.");
    judges.keep_working();

    const StateUpdate update = run(verify_node);

    StateUpdate expected;
    expected.should_continue = true;
    expected.no_progress = 1;
    expected.messages = std::vector<ChatMessage>{ChatMessage::user(CONTINUE_NUDGE)};
    EXPECT_EQ(update, expected);
    EXPECT_EQ(fx.events.lines(),
              QStringList({"phase.changed: verify", "notice: Task not complete — agent must keep working"}));
    ASSERT_EQ(fx.ctx.run.turns.size(), 2u);
    EXPECT_EQ(fx.ctx.run.turns[1].role, Role::User);
    EXPECT_EQ(fx.ctx.run.turns[1].content, CONTINUE_NUDGE);
    EXPECT_EQ(turns_at_notice, std::vector<std::size_t>{2}) << "verification records the turn before the notice";
}

TEST_F(VerifyTest, VerdictsShapeTheNudgeAndTheNotice)
{
    using Script = std::function<void(korvat::test::ScriptedJudges&)>;
    struct Case {
        const char* name;
        Script step;
        // This is the count before the node runs. The node adds one, so a case with 1 here expects
        // a nudge that speaks of 2 consecutive messages.
        int no_progress;
        int failures;
        QString notice;
        QString nudge_start;
        // When this is empty the nudge must equal nudge_start exactly, which also shows that no
        // validator note was added.
        QString nudge_end;
    };
    // A first pass without failures gets the standard nudge, with the judge's reason added when
    // there is one. The second pass quotes the task instead. Two failed tool calls bring the
    // stronger wording on the first pass already and replace the notice, but the judge's reason is
    // still added at the end. A judge that fails counts as an unfinished task.
    const Case cases[] = {
        {"a reason becomes a validator note", [](auto& j) { j.keep_working("no PNG saved"); }, 0, 0,
         "Task not complete — no PNG saved", CONTINUE_NUDGE, "\n\nValidator note: no PNG saved"},
        {"the second pass re-anchors to the task", [](auto& j) { j.keep_working(); }, 1, 0,
         "Task not complete — agent must keep working",
         "You have produced 2 consecutive messages that called no tool and delivered no result. That is not progress. "
         "The original task:\n\nPlot the CSV\n\n",
         "(If the task is an informational question, the complete answer itself is the deliverable — finish writing "
         "it and stop.)"},
        {"escalation replaces the notice", [](auto& j) { j.keep_working("why"); }, 0, 2,
         "Task not complete and 2 tool call(s) have failed — steering the agent to change strategy",
         "You have produced 1 consecutive messages", "\n\nValidator note: why"},
        // An unavailable judge leaves no validator note.
        {"a judge that fails to decide keeps the agent working",
         [](auto& j) { j.fail_decide(); },
         0,
         0,
         "Task not complete — validator unavailable",
         CONTINUE_NUDGE,
         {}},
        {"a judge that cannot be made keeps the agent working",
         [](auto& j) { j.fail_make(); },
         0,
         0,
         "Task not complete — validator unavailable",
         CONTINUE_NUDGE,
         {}},
    };
    // Messages pile up in the shared state from case to case, but the two counters are set anew
    // each time. Events are cleared because the notices are compared as a whole list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.events.clear();
        c.step(judges);
        state.no_progress = c.no_progress;
        fx.ctx.tool_failures = c.failures;
        reply("narration");
        const StateUpdate update = run(verify_node);
        ASSERT_TRUE(update.messages);
        const QString nudge = update.messages->at(0).content;
        if (c.nudge_end.isEmpty()) {
            EXPECT_EQ(nudge, c.nudge_start);
        } else {
            EXPECT_TRUE(nudge.startsWith(c.nudge_start) && nudge.endsWith(c.nudge_end)) << nudge.toStdString();
        }
        EXPECT_EQ(fx.events.notices(), QStringList{c.notice});
    }
}

TEST_F(VerifyTest, AFailedJudgeIsLogged)
{
    judges.fail_decide(QStringLiteral("judge broke"));
    // The capture has to exist before the node runs to see the warning. The judge's failure ends
    // up in the log and does not leave the node as an exception.
    korvat::test::LogCapture logs;
    run(verify_node);
    EXPECT_EQ(logs.messages(QtWarningMsg, "korvat.langgraph.nodes"),
              QStringList{"completion validator failed: judge broke"});
}

// Failing to bind is not treated like a judge that cannot be made or cannot decide. Those two keep
// the agent working with a "validator unavailable" notice, while this error leaves the node before
// a judge is made.
TEST_F(VerifyTest, AJudgeThatCannotBeBoundLeavesTheNode)
{
    judges.set_unbindable(true);
    EXPECT_THROW(run(verify_node), std::runtime_error);
    EXPECT_EQ(judges.made(), 0);
}

// Cancellation must not be taken for a judge that failed, or a cancelled run would be nudged to go
// on.
TEST_F(VerifyTest, HardCancellationOfTheJudgePropagates)
{
    judges.hard_cancel();
    EXPECT_THROW(run(verify_node), OperationCancelled);
}

// The extension needs three things together: an unfinished task, turns at or past the budget, and
// no earlier extension. The new budget does not depend on how far the run got, as 24 and 30 turns
// both lead to 40.
TEST_F(VerifyTest, OneBudgetExtensionPerRun)
{
    struct Case {
        const char* name;
        std::optional<int> max_turns;
        int turns;
        bool extended_before;
        bool complete;
        std::optional<int> new_budget;
    };
    const Case cases[] = {
        {"spent budget", 24, 24, false, false, 40},
        {"absent budget counts as 24", std::nullopt, 24, false, false, 40},
        {"zero budget counts as 24", 0, 30, false, false, 40},
        {"below the budget", 24, 23, false, false, std::nullopt},
        {"already extended", 40, 40, true, false, std::nullopt},
        {"complete at the budget", 24, 24, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.events.clear();
        if (c.complete)
            judges.complete();
        else
            judges.keep_working();
        // All three inputs are set in each case, so none carries over from the one before.
        state.max_turns = c.max_turns;
        state.turns = c.turns;
        state.budget_extended = c.extended_before;
        const StateUpdate update = run(verify_node);
        EXPECT_EQ(update.max_turns, c.new_budget);
        // The flag is present just when a new budget is granted and stays absent otherwise, so it
        // is never reported as false.
        EXPECT_EQ(update.budget_extended, c.new_budget ? std::optional(true) : std::nullopt);
        if (c.new_budget) {
            // The extension notice is the last one sent, hence back().
            EXPECT_EQ(fx.events.notices().back(),
                      "Task not finished at the turn budget — one extension granted (now 40 turns).");
        }
    }
}

TEST_F(VerifyTest, NudgeAfterAFakeDelegation)
{
    reply("I will delegate to a sub-agent who writes the code.");
    // Even five failed calls do not bring the escalated wording here; the answer to a delegation
    // plan takes precedence over it.
    fx.ctx.tool_failures = 5;
    const StateUpdate update = run(nudge_node);
    // Unlike the verify node, this one leaves should_continue out of its update.
    StateUpdate expected;
    expected.no_progress = 1;
    expected.messages =
        std::vector<ChatMessage>{ChatMessage::user("There are no sub-agents. Do the work yourself now. Do not emit a "
                                                   "delegation plan. Write the actual Python code "
                                                   "(and use tools if needed), then stop.")};
    EXPECT_EQ(update, expected);
    EXPECT_EQ(fx.events.lines(), QStringList{"notice: Rejected fake delegation plan — asking agent to do the work"});
    EXPECT_EQ(turns_at_notice, std::vector<std::size_t>{1}) << "the nudge node sends the notice before the turn";
    EXPECT_EQ(fx.ctx.run.turns.back().content, expected.messages->at(0).content);
}

TEST_F(VerifyTest, NudgeAfterACutOffReply)
{
    // A stored final text does not matter to this node, which goes by the newest reply.
    state.final_text = QStringLiteral("ignored here");
    // The reply opens a code block and stops without closing it, and the notice reports it as
    // truncated.
    reply("The script is:\n```py\nimport");
    EXPECT_EQ(run(nudge_node).messages->at(0).content, CONTINUE_NUDGE);
    EXPECT_EQ(fx.events.notices(), QStringList{"Agent reply was truncated — nudging it to continue working"});

    fx.events.clear();
    // Repeated calls are enough to escalate, even with no failures, and the escalated notice
    // replaces the one about truncation. The count of 1 rises to 2 in the nudge, and no validator
    // note follows, since this node was given no verdict.
    fx.ctx.tool_repeats = 3;
    state.no_progress = 1;
    const QString escalated = run(nudge_node).messages->at(0).content;
    EXPECT_TRUE(escalated.startsWith("You have produced 2 consecutive messages"));
    EXPECT_FALSE(escalated.contains("Validator note"));
    EXPECT_EQ(
        fx.events.notices(),
        QStringList{"Task not complete and 0 tool call(s) have failed (3 identical call(s) repeated) — steering the "
                    "agent to change strategy"});
}
