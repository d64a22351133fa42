// The routers of the agent graph, their shared helpers and the complexity test of the entry router.
#include "support.h"

#include <korvat/langgraph/nodes/internal.h>

#include <gtest/gtest.h>

#include <functional>

using namespace korvat::langgraph;
using namespace korvat::langgraph::detail;
using korvat::llm::ChatMessage;
using korvat::llm::ToolCall;

namespace {

using Shape = std::function<void(AgentState&)>;

// Starts from a default AgentState, so a case sets just the fields it is about and leans on the
// defaults for the rest. A changed default can therefore move the expected route of cases that
// never mention that field.
AgentState make(const Shape& setup)
{
    AgentState state;
    setup(state);
    return state;
}

// Adds the text as an assistant message without tool calls. It leaves `turns` and
// `last_finish_reason` alone, so a case about the budget or a cut-off reply has to set those
// itself.
void reply(AgentState& state, const QString& text)
{
    state.messages.push_back(ChatMessage::assistant(text));
}

// The text beside the call is plain prose, which would go to Verify without the call, so a route
// to Tools can only come from the call.
void reply_with_call(AgentState& state)
{
    state.messages.push_back(ChatMessage::assistant(QStringLiteral("working"), {ToolCall{"read_file", {}, "c1"}}));
}

// Holds at least the two different hints that the complexity test asks for ("write" and "script"
// already suffice there). A case that uses it and still does not plan was stopped by another
// field.
const QString MANY_HINTS = QStringLiteral("Write a script that converts each CSV to a PNG plot");

// A reply that hands the work to helpers that do not exist (the harness's delegation test).
const QString DELEGATION = QStringLiteral("I will delegate to a sub-agent who writes the code.");

} // namespace

// A stop or an error comes first and finishes. Planning then needs Agent mode, a complex prompt,
// no earlier plan and automatic planning not switched off; if one of these is lacking, the run
// goes straight to Agent. An unset mode does not count as Agent mode here.
TEST(RouteMode, Rules)
{
    struct Case {
        const char* name;
        Shape setup;
        Node expected;
    };
    const Case cases[] = {
        {"cancelled",
         [](AgentState& s) {
             // The other two fields alone would lead to Plan, so Finish shows that the stop flag
             // is looked at before them.
             s.cancelled = true;
             s.mode = Mode::Agent;
             s.prompt = MANY_HINTS;
         },
         Node::Finish},
        {"error", [](AgentState& s) { s.error = "boom"; }, Node::Finish},
        {"planned already",
         [](AgentState& s) {
             s.plan_done = true;
             s.mode = Mode::Agent;
             s.prompt = MANY_HINTS;
         },
         Node::Agent},
        {"auto plan off",
         [](AgentState& s) {
             s.auto_plan = false;
             s.mode = Mode::Agent;
             s.prompt = MANY_HINTS;
         },
         Node::Agent},
        {"complex agent task plans",
         [](AgentState& s) {
             // Leaves `auto_plan` at its default and still plans, as does the next case that sets
             // it to true. Only an explicit false turns planning off.
             s.mode = Mode::Agent;
             s.prompt = MANY_HINTS;
         },
         Node::Plan},
        {"auto plan explicitly on",
         [](AgentState& s) {
             s.auto_plan = true;
             s.mode = Mode::Agent;
             s.prompt = MANY_HINTS;
         },
         Node::Plan},
        {"no mode never plans", [](AgentState& s) { s.prompt = MANY_HINTS; }, Node::Agent},
        {"ask mode never plans",
         [](AgentState& s) {
             s.mode = Mode::Ask;
             s.prompt = MANY_HINTS;
         },
         Node::Agent},
        {"simple task",
         [](AgentState& s) {
             s.mode = Mode::Agent;
             s.prompt = "What is a voxel?";
         },
         Node::Agent},
    };
    // The name is streamed into the message because EXPECT_EQ carries on after a failure, and the
    // row could not be told from the values alone.
    for (const Case& c : cases)
        EXPECT_EQ(route_mode(make(c.setup)), c.expected) << c.name;
}

// The order of the checks is what these rows pin down: stop or error, pending tool calls, Ask
// mode, a finished code fence, the turn budget, and after that the reasons to nudge. A reply that
// meets none of the special cases goes to Verify.
TEST(RouteAfterAgent, Rules)
{
    struct Case {
        const char* name;
        Shape setup;
        Node expected;
    };
    const Case cases[] = {
        {"cancelled beats tool calls",
         [](AgentState& s) {
             s.cancelled = true;
             reply_with_call(s);
         },
         Node::Finish},
        {"error beats tool calls",
         [](AgentState& s) {
             s.error = "x";
             reply_with_call(s);
         },
         Node::Finish},
        {"tool calls at any turn count",
         [](AgentState& s) {
             // Both 99 turns and Ask mode would lead elsewhere for a plain reply. Pending calls go
             // to Tools before either is considered.
             reply_with_call(s);
             s.turns = 99;
             s.mode = Mode::Ask;
         },
         Node::Tools},
        {"ask mode finishes an empty reply",
         [](AgentState& s) {
             s.mode = Mode::Ask;
             reply(s, "");
         },
         Node::Finish},
        {"agent mode verifies an empty reply", [](AgentState& s) { reply(s, ""); }, Node::Verify},
        {"no messages verify", [](AgentState&) {}, Node::Verify},
        {"fence finishes",
         [](AgentState& s) {
             reply(s, "```py\nx\n```");
             s.last_finish_reason = "stop";
         },
         Node::Finish},
        {"fence cut off nudges",
         [](AgentState& s) {
             // Differs from the case above in two ways: the fence is never closed and the model
             // stopped for length. Such a reply is unfinished code, so it is nudged and not taken
             // as the result.
             reply(s, "```py\nx");
             s.last_finish_reason = "length";
         },
         Node::Nudge},
        {"fence at the budget still finishes",
         [](AgentState& s) {
             // 30 turns are past the budget of 24, yet a closed fence finishes without
             // verification. Opening and closing marks on one line are enough.
             reply(s, "```x```");
             s.turns = 30;
         },
         Node::Finish},
        {"budget spent",
         [](AgentState& s) {
             reply(s, "text");
             s.turns = 24;
         },
         Node::Verify},
        {"zero budget counts as 24",
         [](AgentState& s) {
             // A budget of zero stands for 24 and not for "no turns left" or "no limit".
             reply(s, "text");
             s.turns = 24;
             s.max_turns = 0;
         },
         Node::Verify},
        {"below a raised budget",
         [](AgentState& s) {
             reply(s, "text");
             s.turns = 24;
             s.max_turns = 40;
         },
         Node::Verify},
        {"delegation nudges", [](AgentState& s) { reply(s, DELEGATION); }, Node::Nudge},
        {"delegation at the budget verifies",
         [](AgentState& s) {
             // The same reply is nudged in the case above, where no turns are used. With 24 turns
             // used it goes to Verify, so the budget is checked before the delegation test.
             reply(s, DELEGATION);
             s.turns = 24;
         },
         Node::Verify},
        {"cut off nudges",
         [](AgentState& s) {
             reply(s, "partial");
             s.last_finish_reason = "length";
         },
         Node::Nudge},
        {"stalled plan replans",
         [](AgentState& s) {
             // Two failures in a row with a finished plan count as a stall, and the plain text
             // that would otherwise be verified leads to Plan.
             reply(s, "text");
             s.plan_done = true;
             s.plan = "1. a";
             s.consecutive_tool_failures = 2;
         },
         Node::Plan},
        {"no plan, no replan",
         [](AgentState& s) {
             reply(s, "text");
             s.plan_done = true;
             s.consecutive_tool_failures = 2;
         },
         Node::Verify},
        {"plain text verifies", [](AgentState& s) { reply(s, "done, I think"); }, Node::Verify},
    };
    for (const Case& c : cases)
        EXPECT_EQ(route_after_agent(make(c.setup)), c.expected) << c.name;
}

// A stop or an error wins even when verification asks for more work. Without that request the run
// is complete; with it, a stalled plan is revised first, and only then does the turn budget decide
// between Agent and Finish.
TEST(RouteAfterVerify, Rules)
{
    struct Case {
        const char* name;
        Shape setup;
        Node expected;
    };
    const Case cases[] = {
        {"cancelled",
         [](AgentState& s) {
             s.cancelled = true;
             s.should_continue = true;
         },
         Node::Finish},
        {"error",
         [](AgentState& s) {
             s.error = "x";
             s.should_continue = true;
         },
         Node::Finish},
        {"complete", [](AgentState&) {}, Node::Finish},
        {"continue below the budget",
         [](AgentState& s) {
             s.should_continue = true;
             s.turns = 3;
         },
         Node::Agent},
        {"continue at the budget",
         [](AgentState& s) {
             // The limit is exclusive: turn 24 of 24 finishes, while turn 24 of 40 in the next
             // case goes back to Agent.
             s.should_continue = true;
             s.turns = 24;
             s.max_turns = 24;
         },
         Node::Finish},
        {"continue at an extended budget",
         [](AgentState& s) {
             s.should_continue = true;
             s.turns = 24;
             s.max_turns = 40;
         },
         Node::Agent},
        {"replan beats the budget",
         [](AgentState& s) {
             // 30 turns are over the budget and would finish the run, but two passes without
             // progress on an existing plan lead to Plan before the budget is compared.
             s.should_continue = true;
             s.turns = 30;
             s.plan_done = true;
             s.plan = "p";
             s.no_progress = 2;
         },
         Node::Plan},
    };
    for (const Case& c : cases)
        EXPECT_EQ(route_after_verify(make(c.setup)), c.expected) << c.name;
}

// A replan needs a finished plan with text, a version below 4, and either counter at 2 or more.
TEST(ShouldReplan, Rules)
{
    // Meets both preconditions at once, so the cases that call it differ only in the counters and
    // the version. The first two cases leave one precondition out on purpose.
    const auto planned = [](AgentState& s) {
        s.plan_done = true;
        s.plan = "1. a";
    };
    struct Case {
        const char* name;
        Shape setup;
        bool expected;
    };
    const Case cases[] = {
        {"not planned",
         [](AgentState& s) {
             s.plan = "p";
             s.consecutive_tool_failures = 5;
         },
         false},
        {"no plan text",
         [](AgentState& s) {
             s.plan_done = true;
             s.consecutive_tool_failures = 5;
         },
         false},
        {"fourth version never replans",
         [&](AgentState& s) {
             // Version 4 is the ceiling: even nine failures and nine idle passes change nothing.
             // The next case shows version 3 still being revised, which keeps a run from planning
             // without end.
             planned(s);
             s.plan_version = 4;
             s.consecutive_tool_failures = 9;
             s.no_progress = 9;
         },
         false},
        {"two failures in a row",
         [&](AgentState& s) {
             planned(s);
             s.plan_version = 3;
             s.consecutive_tool_failures = 2;
         },
         true},
        {"one failure",
         [&](AgentState& s) {
             planned(s);
             s.consecutive_tool_failures = 1;
         },
         false},
        {"two passes without progress",
         [&](AgentState& s) {
             planned(s);
             s.no_progress = 2;
         },
         true},
        {"one pass",
         [&](AgentState& s) {
             planned(s);
             s.no_progress = 1;
         },
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_should_replan(make(c.setup)), c.expected) << c.name;
}

// The last message can be of any kind and is null for an empty history, while the last AI text
// skips user and tool messages.
TEST(LastMessages, NewestAssistantMessageDecides)
{
    AgentState state;
    EXPECT_EQ(_last_message(state), nullptr);
    EXPECT_EQ(_last_ai_text(state), "");
    reply(state, "older text");
    state.messages.push_back(ChatMessage::user("nudge"));
    EXPECT_EQ(_last_ai_text(state), "older text");
    // The newest assistant message counts even when it is empty. Falling back to "older text"
    // would let an outdated reply pass for the current one.
    reply(state, "");
    state.messages.push_back(ChatMessage::tool("result", "c1", "read_file"));
    EXPECT_EQ(_last_ai_text(state), "");
    ASSERT_NE(_last_message(state), nullptr);
    EXPECT_EQ(_last_message(state)->content, "result");
}

// Two different hints are needed, and only in Agent mode. Matching ignores case and looks inside
// words: "reach" counts for "each", and "for each" scores twice, for the phrase and for the "each"
// within it. Repeating one hint, as in "plot plot plot", still counts once.
TEST(LooksLikeComplexTask, HintCounting)
{
    struct Case {
        const char* name;
        QString prompt;
        Mode mode;
        bool expected;
    };
    const Case cases[] = {
        {"two hints", "process each image", Mode::Agent, true},
        {"capitals", "WRITE a SCRIPT", Mode::Agent, true},
        {"hints inside words", "reach the code", Mode::Agent, true},
        {"nested phrase counts twice", "for each", Mode::Agent, true},
        {"one hint", "plot the data", Mode::Agent, false},
        {"one hint repeated", "plot plot plot", Mode::Agent, false},
        {"no hint", "hello there", Mode::Agent, false},
        {"ask mode", "write a script", Mode::Ask, false},
        {"plan mode", "write a script", Mode::Plan, false},
        {"empty", "", Mode::Agent, false},
        {"blank", " \n\t ", Mode::Agent, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looks_like_complex_task(c.prompt, c.mode), c.expected) << c.name;
    // Called without a mode, the test counts hints as it does in Agent mode.
    EXPECT_TRUE(looks_like_complex_task(QStringLiteral("export a chart")));
}
