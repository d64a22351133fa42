// The host's agent harness in miniature: runs one task through the agent graph with a chat model
// that plays a JSON script, the read-only workspace tools, and the agent's events on the terminal.
// Exit status: 0 when the run is ok, 1 when it is not, 2 when it cannot start.

#include "event_printer.h"
#include "knowledge_wait.h"
#include "stop_signal.h"

#include <korvat/agents/plan_store.h>
#include <korvat/harness/context/assembler.h>
#include <korvat/harness/knowledge/rag_tool.h>
#include <korvat/harness/tools/builtin_tools.h>
#include <korvat/harness/types.h>
#include <korvat/langgraph/nodes.h>
#include <korvat/langgraph/tools.h>
#include <korvat/llm/script_model.h>
#include <korvat/utils/rag_service.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace korvat;

namespace {

void add_tools(langgraph::ToolHub& hub, const QString& root, EventPrinter* printer)
{
    hub.add(announced_by(*printer, harness::read_file_tool(root)));
    hub.add(announced_by(*printer, harness::list_dir_tool(root)));
    hub.add(announced_by(*printer, harness::knowledge::rag_tool_spec()));
    // The host builds its documentation index in the background from the start, as the real host does.
    utils::get_knowledge_base();
}

QCoro::Task<void> run_task(langgraph::AgentGraph* graph, langgraph::AgentState state, harness::RunConfig config,
                           EventPrinter* printer, int* exit_code)
{
    std::optional<QString> failure;
    langgraph::AgentState final;
    try {
        final = co_await graph->run(std::move(state), config);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (const harness::OperationCancelled&) {
        failure = QStringLiteral("the run was aborted");
    }
    // The last tool turns may have come after the last event.
    printer->report_tool_turns();
    if (failure) {
        printer->line(QStringLiteral("failed"), *failure);
        *exit_code = 2;
    } else {
        if (!final.error.isEmpty())
            printer->line(QStringLiteral("error"), final.error);
        printer->line(QStringLiteral("done"), final.ok ? QStringLiteral("ok") : QStringLiteral("not ok"));
        *exit_code = final.ok ? 0 : 1;
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvat-agent"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs one task through the Korvat agent graph with a scripted chat model."));
    parser.addHelpOption();
    const QCommandLineOption script_opt(QStringLiteral("script"), QStringLiteral("JSON script of the model's replies."),
                                        QStringLiteral("file"));
    const QCommandLineOption root_opt(QStringLiteral("root"),
                                      QStringLiteral("Workspace folder the tools may read (default: current folder)."),
                                      QStringLiteral("folder"), QStringLiteral("."));
    const QCommandLineOption mode_opt(QStringLiteral("mode"), QStringLiteral("agent, ask or plan (default: agent)."),
                                      QStringLiteral("mode"), QStringLiteral("agent"));
    const QCommandLineOption turns_opt(QStringLiteral("max-turns"), QStringLiteral("Turn budget (default: 24)."),
                                       QStringLiteral("n"), QStringLiteral("24"));
    const QCommandLineOption no_plan_opt(QStringLiteral("no-auto-plan"), QStringLiteral("Never plan a task upfront."));
    const QCommandLineOption project_opt(QStringLiteral("project"),
                                         QStringLiteral("Project of the run (Plan mode stores its plan under it)."),
                                         QStringLiteral("name"));
    const QCommandLineOption session_opt(QStringLiteral("session"), QStringLiteral("Session identifier of the run."),
                                         QStringLiteral("id"));
    const QCommandLineOption plans_opt(QStringLiteral("plans-dir"), QStringLiteral("Folder of stored plans."),
                                       QStringLiteral("folder"));
    const QCommandLineOption verbose_opt(QStringLiteral("verbose"),
                                         QStringLiteral("Also show phases and token usage."));
    parser.addOptions(
        {script_opt, root_opt, mode_opt, turns_opt, no_plan_opt, project_opt, session_opt, plans_opt, verbose_opt});
    parser.addPositionalArgument(QStringLiteral("task"), QStringLiteral("The user's task."));
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const std::optional<harness::Mode> mode = harness::mode_from_value(parser.value(mode_opt));
    bool turns_ok = false;
    const int max_turns = parser.value(turns_opt).toInt(&turns_ok);
    const auto usage_error = [&](const char* message) {
        std::fprintf(stderr, "korvat-agent: %s\n\n%s", message, qUtf8Printable(parser.helpText()));
        return 2;
    };
    if (!parser.isSet(script_opt))
        return usage_error("--script is required");
    if (positional.size() != 1)
        return usage_error("give the task as one argument");
    if (!mode)
        return usage_error("--mode must be agent, ask or plan");
    if (!turns_ok || max_turns <= 0)
        return usage_error("--max-turns must be a positive number");
    if (!QDir(parser.value(root_opt)).exists())
        return usage_error("--root must be an existing folder");

    // Ctrl-C asks the run to stop; the nodes see the flag at their next check. It is caught from
    // here on, so a Ctrl-C while a large script loads also ends in a stopped run, not in death by
    // the signal.
    harness::RunContext ctx;
    const InterruptStops interrupt(ctx.cancelled);

    std::shared_ptr<llm::JsonScriptChatModel> model;
    try {
        model = llm::JsonScriptChatModel::from_file(parser.value(script_opt));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvat-agent: %s\n", e.what());
        return 2;
    }
    if (parser.isSet(plans_opt))
        agents::plan_store::set_plans_dir(parser.value(plans_opt));

    const QString task = positional.front();
    EventPrinter printer(parser.isSet(verbose_opt));
    langgraph::ToolHub hub;
    add_tools(hub, parser.value(root_opt), &printer);
    harness::context::ContextAssembler assembler;

    ctx.deps.emit = printer.emitter();
    ctx.deps.hub = &hub;
    ctx.deps.assembler = &assembler;
    ctx.model = model;
    ctx.max_turns = max_turns;
    ctx.run.prompt = task;
    ctx.run.mode = *mode;
    // The task is the run's first turn, so the assembler can tell when the run has moved past it.
    harness::append_turn(ctx.run, harness::Role::User, task);

    langgraph::AgentState state;
    state.prompt = task;
    state.mode = mode;
    state.auto_plan = !parser.isSet(no_plan_opt);
    state.allowed_tools = mode == harness::Mode::Plan ? hub.read_only_names() : hub.names();
    state.project = parser.value(project_opt);
    if (parser.isSet(session_opt))
        state.session_id = parser.value(session_opt);
    state.max_turns = max_turns;

    harness::RunConfig config;
    config.configurable = harness::RunConfig::Configurable{&ctx};

    printer.watch_turns(ctx.run.turns);

    // A stop asked for meanwhile ends the wait; the run then stops at its first check.
    wait_for_knowledge(*utils::get_knowledge_base(), ctx.cancelled);

    langgraph::AgentGraph graph = langgraph::build_agent_graph();
    int exit_code = 2;
    QTimer::singleShot(0, [&] { run_task(&graph, state, config, &printer, &exit_code); });
    app.exec();
    return exit_code;
}
