// The wiring of the agent graph.
#include <korvat/langgraph/nodes.h>

namespace korvat::langgraph {

QString node_name(Node node)
{
    switch (node) {
    case Node::PLAN:
        return QStringLiteral("plan");
    case Node::AGENT:
        return QStringLiteral("agent");
    case Node::TOOLS:
        return QStringLiteral("tools");
    case Node::VERIFY:
        return QStringLiteral("verify");
    case Node::NUDGE:
        return QStringLiteral("nudge");
    case Node::FINISH:
        return QStringLiteral("finish");
    case Node::END:
        return QStringLiteral("end");
    }
    return {};
}

AgentGraph build_agent_graph()
{
    AgentGraph graph(&merge_update, Node::END);
    graph.add_node(Node::PLAN, &plan_node);
    graph.add_node(Node::AGENT, &agent_node);
    graph.add_node(Node::TOOLS, &tools_node);
    graph.add_node(Node::VERIFY, &verify_node);
    graph.add_node(Node::NUDGE, &nudge_node);
    graph.add_node(Node::FINISH, &finish_node);

    graph.set_entry_router(&route_mode);
    graph.add_edge(Node::PLAN, Node::AGENT);
    graph.add_conditional_edges(Node::AGENT, &route_after_agent);
    graph.add_edge(Node::TOOLS, Node::AGENT);
    graph.add_conditional_edges(Node::VERIFY, &route_after_verify);
    graph.add_edge(Node::NUDGE, Node::AGENT);
    graph.add_edge(Node::FINISH, Node::END);

    // Tool loops are not bounded by the turn budget; the step cap ends such a run through FINISH,
    // so the user interface still learns that the run is done.
    graph.cap_node = Node::FINISH;
    graph.on_step_cap = [](AgentState& state) { state.error = STEP_LIMIT_ERROR; };
    return graph;
}

} // namespace korvat::langgraph
