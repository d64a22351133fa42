// Planning rules: step extraction, the prompts, the failure summary, to-dos and the turn budget.
#include "support.h"

#include <korvat/langgraph/nodes/internal.h>

#include <gtest/gtest.h>

using namespace korvat::langgraph;
using namespace korvat::langgraph::detail;
using korvat::harness::RunContext;
using korvat::harness::TodoItem;

// A step line is optional indentation, then a marker (digits with "." or ")", or a "-" or "*"),
// then whitespace and some text. A line that lacks one of these yields an empty list rather than
// an error.
TEST(ExtractPlanSteps, LineTable)
{
    struct Case {
        const char* name;
        QString line;
        QStringList steps;
    };
    // One marker is stripped per line, so "- 2. Edit" gives "2. Edit" and "- NO_PLAN" gives a real
    // step. The digits and the blank after the marker follow Unicode, as the last rows but one
    // show.
    const Case cases[] = {
        {"numbered with full stop", "1. Inspect files", {"Inspect files"}},
        {"numbered with parenthesis", "2) Write script", {"Write script"}},
        {"hyphen", "- Run it", {"Run it"}},
        {"asterisk", "* Check output", {"Check output"}},
        {"indented", "    3. Indented", {"Indented"}},
        {"several digits", "12. Twelfth", {"Twelfth"}},
        {"trailing blanks trimmed", "1.   spaced out   ", {"spaced out"}},
        {"no space after the number", "1.Inspect", {}},
        {"number then text", "1.x", {}},
        {"step word", "Step 1: Inspect", {}},
        {"other bullet", QString::fromUtf8("\u2022 bullet"), {}},
        {"bold number", "**1.** Bold", {}},
        {"heading", "# Plan", {}},
        {"no_plan in any case", "no_plan", {}},
        {"bulleted NO_PLAN is a step", "- NO_PLAN", {"NO_PLAN"}},
        {"nested number", "- 2. Edit", {"2. Edit"}},
        {"marker only", "- ", {}},
        {"unicode digits", QString::fromUtf8("\u0661. Arabic-Indic digit"), {"Arabic-Indic digit"}},
        {"unicode space after the marker", QString::fromUtf8("1.\u3000Wide space"), {"Wide space"}},
        {"prose", "I will look at the files first.", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_extract_plan_steps(c.line), c.steps) << c.name;
}

TEST(ExtractPlanSteps, SplitsAtEveryLineBoundaryAndKeepsAllSteps)
{
    // The text mixes CRLF, a lone CR, U+2028 and LF. "Plan:" and "Thanks" carry no marker and drop
    // out.
    EXPECT_EQ(_extract_plan_steps(QString::fromUtf8("Plan:\r\n1. a\r2. b\u20283. c\n\nThanks")),
              QStringList({"a", "b", "c"}));
    QString eleven;
    // Eleven steps take the numbering into two digits and show that the list is not cut at ten.
    for (int i = 1; i <= 11; ++i)
        eleven += QStringLiteral("%1. step %1\n").arg(i);
    EXPECT_EQ(_extract_plan_steps(eleven).size(), 11);
    EXPECT_TRUE(_extract_plan_steps(QString()).isEmpty());
}

TEST(BuildPlanPrompt, FirstPlan)
{
    // An empty plan selects the first-plan prompt. The task keeps its outer blanks, and the tools
    // come out sorted although they are set here in the opposite order.
    AgentState state;
    state.prompt = QStringLiteral("  convert the files ");
    state.allowed_tools = {"search_korvat_docs", "sandbox_run"};
    RunContext ctx;
    const auto [system, user] = _build_plan_prompt(state, ctx);
    EXPECT_EQ(system, PLANNER_SYSTEM);
    EXPECT_EQ(user,
              "TASK:\n  convert the files \n\nAVAILABLE TOOLS:\n['sandbox_run', 'search_korvat_docs']\n\n"
              "Produce a numbered step-by-step plan for completing this task.");
}

TEST(BuildPlanPrompt, ReplanNamesTheFailuresOrTheStall)
{
    AgentState state;
    state.prompt = QStringLiteral("task");
    // A plan that is not empty selects the replanner. Unlike the task text, the old plan is
    // trimmed before it is quoted.
    state.plan = QStringLiteral("  1. a\n2. b  ");
    RunContext ctx;
    auto [system, user] = _build_plan_prompt(state, ctx);
    EXPECT_EQ(system, REPLANNER_SYSTEM);
    EXPECT_EQ(user,
              QString::fromUtf8("TASK:\ntask\n\nAVAILABLE TOOLS:\n[]\n\nCURRENT PLAN:\n1. a\n2. b\n\n"
                                "WHAT HAS FAILED:\nNothing failed yet — the plan stalled.\n\n"
                                "Produce a REVISED plan for the remaining steps."));
    // Repeated names are counted even when they are not adjacent: sandbox_run stands first and
    // third and is shown once, with 2×.
    ctx.tool_failure_tools = {"sandbox_run", "search_korvat_api", "sandbox_run"};
    user = _build_plan_prompt(state, ctx).second;
    EXPECT_TRUE(user.contains(QString::fromUtf8("WHAT HAS FAILED:\nsandbox_run (2×), search_korvat_api (1×)\n\n")))
        << user.toStdString();
}

TEST(FailureContext, TopFiveByCountTiesInFirstSeenOrder)
{
    EXPECT_EQ(_failure_context(nullptr), "");
    RunContext ctx;
    EXPECT_EQ(_failure_context(&ctx), "");
    // With six tools at one failure apiece, the sixth, "e", is dropped. "f" stays in front, so
    // ties are not sorted by name.
    ctx.tool_failure_tools = {"f", "a", "b", "c", "d", "e"};
    EXPECT_EQ(_failure_context(&ctx), QString::fromUtf8("f (1×), a (1×), b (1×), c (1×), d (1×)"));
    // The counts are a 2, b 2, c 3 and d 1. "c" moves to the front although it was seen third, and
    // "a" precedes "b" because it failed first.
    ctx.tool_failure_tools = {"a", "b", "b", "c", "c", "a", "d", "c"};
    EXPECT_EQ(_failure_context(&ctx), QString::fromUtf8("c (3×), a (2×), b (2×), d (1×)"));
}

TEST(PlanTurnBudget, FourPerStepPlusGraceUpToTheCap)
{
    // The budget is 4 * steps + 12, at most 72: 3 steps give 24, 15 give exactly 72, and 20 would
    // give 92 but are capped. An empty plan gets 0, without the grace turns.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 16}, {3, 24}, {8, 44}, {15, 72}, {20, 72}};
    for (const auto& [steps, budget] : cases) {
        QStringList list;
        for (int i = 0; i < steps; ++i)
            list << QStringLiteral("s");
        EXPECT_EQ(_plan_turn_budget(list), budget) << steps << " steps";
    }
}

TEST(Todos, FromStepsAreNumberedAndPending)
{
    // Ids come from the position in the list, counted from 1.
    const std::vector<TodoItem> expected{{"todo-1", "a", TodoStatus::Pending}, {"todo-2", "b", TodoStatus::Pending}};
    EXPECT_EQ(_todos_from_steps({"a", "b"}), expected);
    EXPECT_TRUE(_todos_from_steps({}).empty());
}

TEST(Todos, MergeKeepsStartedAndDoneItemsThenRenumbersTheNewSteps)
{
    const std::vector<TodoItem> existing{{"todo-1", "one", TodoStatus::Completed},
                                         {"todo-2", "two", TodoStatus::InProgress},
                                         {"todo-3", "three", TodoStatus::Pending}};
    const std::vector<TodoItem> before = existing;
    const std::vector<TodoItem> expected{{"todo-1", "one", TodoStatus::Completed},
                                         {"todo-2", "two", TodoStatus::InProgress},
                                         {"todo-1", "new a", TodoStatus::Pending},
                                         {"todo-2", "new b", TodoStatus::Pending}};
    EXPECT_EQ(_merge_todos(existing, {"new a", "new b"}), expected);
    // The merge builds a new list, and its input must come out unchanged.
    EXPECT_EQ(existing, before);
}
