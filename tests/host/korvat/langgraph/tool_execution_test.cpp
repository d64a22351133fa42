// The tool hub, tool execution with its failure counters, and the chat tools built from the hub.
#include <doubles/run_fixture.h>
#include <doubles/run_task.h>

#include <korvat/langgraph/tools.h>

#include <gtest/gtest.h>

#include <QJsonArray>

using korvat::harness::OperationCancelled;
using korvat::langgraph::build_langchain_tools;
using korvat::langgraph::build_todos_tool;
using korvat::langgraph::execute_tool_call;
using korvat::langgraph::ToolSpec;
using korvat::test::Outcome;
using korvat::test::run_task;
using korvat::test::RunFixture;
using korvat::test::ToolOptions;

namespace {

// Builds the arguments of a call from key and value pairs; if a key is given twice, the later
// value wins.
QJsonObject args(std::initializer_list<std::pair<QString, QJsonValue>> entries)
{
    QJsonObject o;
    for (const auto& [k, v] : entries)
        o.insert(k, v);
    return o;
}

QString call(RunFixture& f, const QString& name, const QJsonObject& a)
{
    const ToolSpec* spec = f.hub.spec(name);
    // A misspelt tool name throws here, so a mistake in a test shows up as such and not as a null
    // dereference.
    if (spec == nullptr)
        throw std::logic_error("no such tool in the fixture");
    return run_task(execute_tool_call(*spec, a, f.ctx));
}

// One call together with the counters expected after it: streak is the run of failures in a row,
// failures the total so far, and repeats the number of calls equal to the one just before.
struct CounterStep {
    const char* label;
    QString tool;
    QJsonObject args;
    QString result;
    int streak;
    int failures;
    int repeats;
};

} // namespace

TEST(ExecuteToolCall, KeepsTheFailureCountersAcrossASequenceOfCalls)
{
    RunFixture f;
    f.hub.add_tool(QStringLiteral("ok_tool"), QStringLiteral("fine"));
    f.hub.add_failing(QStringLiteral("bad"), QStringLiteral("boom"));
    f.hub.add_tool(QStringLiteral("needs_path"), QStringLiteral("read"),
                   ToolOptions().requiring({QStringLiteral("path")}));

    // The rows build on each other, so moving one changes the numbers after it. The second "bad"
    // call has the same tool and arguments as the first, which takes repeats from 0 to 1. A
    // success sets streak to 0 but leaves the total alone. The last "bad" call follows needs_path,
    // so repeats stays at 2 although the same call was made earlier.
    const std::vector<CounterStep> steps = {
        {"failure", "bad", {}, "Error: bad failed: boom", 1, 1, 0},
        {"identical failure repeats", "bad", {}, "Error: bad failed: boom", 2, 2, 1},
        {"success resets the streak", "ok_tool", args({{"a", 1}}), "fine", 0, 2, 1},
        {"other arguments are no repeat", "ok_tool", args({{"a", 2}}), "fine", 0, 2, 1},
        {"same arguments repeat", "ok_tool", args({{"a", 2}}), "fine", 0, 2, 2},
        {"missing required key is refused", "needs_path", args({{"other", "x"}}),
         "Error: needs_path needs the argument 'path'", 1, 3, 2},
        {"required key present", "needs_path", args({{"path", "x"}}), "read", 0, 3, 2},
        {"repeat only of the previous call", "bad", {}, "Error: bad failed: boom", 1, 4, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        EXPECT_EQ(call(f, step.tool, step.args), step.result);
        EXPECT_EQ(f.ctx.consecutive_tool_failures, step.streak);
        EXPECT_EQ(f.ctx.tool_failures, step.failures);
        EXPECT_EQ(f.ctx.tool_repeats, step.repeats);
    }
    // The refused needs_path call is listed as a failure too, although the tool itself did not
    // run.
    EXPECT_EQ(f.ctx.tool_failure_tools, QStringList({"bad", "bad", "needs_path", "bad"}));
    // The refused call never reached the tool.
    EXPECT_EQ(f.hub.called_names(), QStringList({"bad", "bad", "ok_tool", "ok_tool", "ok_tool", "needs_path", "bad"}));
}

TEST(ExecuteToolCall, FailureTextsForBlankMessagesAndMissingImplementations)
{
    RunFixture f;
    // A message of blanks counts as none, so the text ends after "failed" with no colon and
    // nothing dangling behind it.
    f.hub.add_failing(QStringLiteral("silent"), QStringLiteral("  "));
    // The last member, the function to run, is left empty. Calling this tool must give an error
    // text like other failures.
    f.hub.add(ToolSpec{QStringLiteral("hollow"), QString(), QJsonObject(), false, {}});

    EXPECT_EQ(call(f, QStringLiteral("silent"), {}), QStringLiteral("Error: silent failed"));
    EXPECT_EQ(call(f, QStringLiteral("hollow"), {}),
              QStringLiteral("Error: hollow failed: the tool has no implementation"));
    EXPECT_EQ(f.ctx.tool_failures, 2);
}

TEST(ExecuteToolCall, HardCancellationPropagatesAndCountsNoFailure)
{
    RunFixture f;
    f.hub.add_tool(QStringLiteral("stuck"), std::vector<Outcome>{Outcome::hard_cancel()});
    // Other failures come back as text; this one has to leave execute_tool_call() as an exception,
    // so that the run stops instead of the model reading it as a tool result.
    EXPECT_THROW(call(f, QStringLiteral("stuck"), {}), OperationCancelled);
    EXPECT_EQ(f.ctx.tool_failures, 0);
    // The counters stay at zero because being cancelled says nothing about the tool.
    EXPECT_EQ(f.ctx.consecutive_tool_failures, 0);
    EXPECT_TRUE(f.ctx.tool_failure_tools.isEmpty());
}

TEST(ExecuteToolCall, AToolMaySwitchTheRunToPlanMode)
{
    RunFixture f;
    f.hub.add_plan_switch(QStringLiteral("enter_plan_mode"), QStringLiteral("now planning"));
    EXPECT_EQ(call(f, QStringLiteral("enter_plan_mode"), {}), QStringLiteral("now planning"));
    // The tool changes the mode in the run's own context, so the switch is in place as soon as the
    // call returns.
    EXPECT_EQ(f.ctx.run.mode, korvat::harness::Mode::Plan);
    EXPECT_EQ(f.ctx.tool_failures, 0);
}

TEST(ToolHub, KnowsItsToolsByNameAndTheReadOnlyOnes)
{
    korvat::test::ScriptedToolHub hub;
    hub.add_tool(QStringLiteral("write_file"));
    hub.add_read_only(QStringLiteral("read_file"));
    hub.add_read_only(QStringLiteral("list_dir"));
    // The names come sorted and not in the order of adding: write_file went in first and is listed
    // last.
    EXPECT_EQ(hub.names(), QStringList({"list_dir", "read_file", "write_file"}));
    EXPECT_EQ(hub.read_only_names(), QStringList({"list_dir", "read_file"}));
    EXPECT_EQ(hub.spec(QStringLiteral("nope")), nullptr);
    ASSERT_NE(hub.spec(QStringLiteral("read_file")), nullptr);
    EXPECT_TRUE(hub.spec(QStringLiteral("read_file"))->read_only);

    // Adding a name again replaces the tool.
    hub.add_tool(QStringLiteral("read_file"));
    // The spec is fetched again after the replacement. The new tool was not added as read-only, so
    // the name must also leave the read-only list.
    EXPECT_FALSE(hub.spec(QStringLiteral("read_file"))->read_only);
    EXPECT_EQ(hub.read_only_names(), QStringList({"list_dir"}));
}

TEST(BuildLangchainTools, OffersTheKnownAllowedToolsInOrderAndRunsThemThroughExecution)
{
    RunFixture f;
    f.hub.add_tool(QStringLiteral("a"), QStringLiteral("from a"));
    f.hub.add_failing(QStringLiteral("b"), QStringLiteral("broken"));
    f.hub.add_tool(QStringLiteral("update_todos"));

    // Five names go in and two tools come out: "unknown" is not in the hub, the second "b" is a
    // duplicate, and update_todos is left out even though the hub has it. The order follows the
    // allowed list, so "b" precedes "a".
    const auto tools = build_langchain_tools({"b", "unknown", "a", "update_todos", "b"}, f.ctx);
    QStringList names;
    for (const auto& t : tools)
        names.append(t.name);
    EXPECT_EQ(names, QStringList({"b", "a"}));
    EXPECT_EQ(tools[0].description, f.hub.spec(QStringLiteral("b"))->description);

    EXPECT_EQ(run_task(tools[1].func(args({{"x", 1}}))), QStringLiteral("from a"));
    // The chat tool runs through execute_tool_call(), so a failure arrives as text and is counted
    // in the context, as the next check shows.
    EXPECT_EQ(run_task(tools[0].func({})), QStringLiteral("Error: b failed: broken"));
    EXPECT_EQ(f.ctx.tool_failure_tools, QStringList({"b"}));
    EXPECT_EQ(f.hub.called_names(), QStringList({"a", "b"}));
}

TEST(BuildLangchainTools, NoHubOrNothingAllowedGivesNoTools)
{
    RunFixture f;
    f.hub.add_tool(QStringLiteral("a"));
    EXPECT_TRUE(build_langchain_tools({}, f.ctx).empty());
    // The list allows a tool that exists, so the empty result can only come from the missing hub.
    f.ctx.deps.hub = nullptr;
    EXPECT_TRUE(build_langchain_tools({"a"}, f.ctx).empty());
}

TEST(BuildTodosTool, DescribesTheActionsArgument)
{
    RunFixture f;
    const auto tool = build_todos_tool(f.ctx);
    EXPECT_EQ(tool.name, QStringLiteral("update_todos"));
    EXPECT_EQ(tool.args_schema.value("required").toArray(), QJsonArray({"actions"}));
    // Looking up an absent key in a QJsonObject gives an undefined value, and toObject() turns
    // that into an empty object. A changed schema thus fails the checks below instead of crashing
    // on the way down.
    const QJsonObject actions = tool.args_schema.value("properties").toObject().value("actions").toObject();
    EXPECT_EQ(actions.value("type").toString(), QStringLiteral("array"));
    const QJsonObject item = actions.value("items").toObject().value("properties").toObject();
    EXPECT_TRUE(item.contains("action"));
    EXPECT_EQ(item.value("step").toObject().value("type").toString(), QStringLiteral("integer"));
    EXPECT_TRUE(item.contains("title"));
    // Its calls belong to the agent's tools node, never to the tool itself.
    EXPECT_THROW(run_task(tool.func({})), std::logic_error);
}
