// The wiring of the agent graph.
#include <korvat/langgraph/nodes.h>

namespace korvat::langgraph {

AgentGraph build_agent_graph()
{
    AgentGraph graph(&merge_update);
    graph.add_node(QStringLiteral("plan"), &plan_node);
    graph.add_node(QStringLiteral("agent"), &agent_node);
    graph.add_node(QStringLiteral("tools"), &tools_node);
    graph.add_node(QStringLiteral("verify"), &verify_node);
    graph.add_node(QStringLiteral("nudge"), &nudge_node);
    graph.add_node(QStringLiteral("finish"), &finish_node);

    graph.set_entry_router(&route_mode);
    graph.add_edge(QStringLiteral("plan"), QStringLiteral("agent"));
    graph.add_conditional_edges(QStringLiteral("agent"), &route_after_agent);
    graph.add_edge(QStringLiteral("tools"), QStringLiteral("agent"));
    graph.add_conditional_edges(QStringLiteral("verify"), &route_after_verify);
    graph.add_edge(QStringLiteral("nudge"), QStringLiteral("agent"));
    graph.add_edge(QStringLiteral("finish"), harness::GRAPH_END);

    // Tool loops are not bounded by the turn budget; the step cap ends such a run through "finish",
    // so the user interface still learns that the run is done.
    graph.cap_node = QStringLiteral("finish");
    graph.on_step_cap = [](AgentState& state) { state.error = STEP_LIMIT_ERROR; };
    return graph;
}

} // namespace korvat::langgraph
