// The wiring of the agent graph.
#include <korvat/langgraph/nodes.h>

namespace korvat::langgraph {

QString node_name(Node node)
{
    switch (node) {
    case Node::Plan:
        return QStringLiteral("plan");
    case Node::Agent:
        return QStringLiteral("agent");
    case Node::Tools:
        return QStringLiteral("tools");
    case Node::Verify:
        return QStringLiteral("verify");
    case Node::Nudge:
        return QStringLiteral("nudge");
    case Node::Finish:
        return QStringLiteral("finish");
    case Node::End:
        return QStringLiteral("end");
    }
    return {};
}

AgentGraph build_agent_graph()
{
    AgentGraph graph(&merge_update, Node::End);
    graph.add_node(Node::Plan, &plan_node);
    graph.add_node(Node::Agent, &agent_node);
    graph.add_node(Node::Tools, &tools_node);
    graph.add_node(Node::Verify, &verify_node);
    graph.add_node(Node::Nudge, &nudge_node);
    graph.add_node(Node::Finish, &finish_node);

    graph.set_entry_router(&route_mode);
    graph.add_edge(Node::Plan, Node::Agent);
    graph.add_conditional_edges(Node::Agent, &route_after_agent);
    graph.add_edge(Node::Tools, Node::Agent);
    graph.add_conditional_edges(Node::Verify, &route_after_verify);
    graph.add_edge(Node::Nudge, Node::Agent);
    graph.add_edge(Node::Finish, Node::End);

    // Tool loops are not bounded by the turn budget; the step cap ends such a run through FINISH,
    // so the user interface still learns that the run is done.
    graph.cap_node = Node::Finish;
    graph.on_step_cap = [](AgentState& state) { state.error = STEP_LIMIT_ERROR; };
    return graph;
}

} // namespace korvat::langgraph
