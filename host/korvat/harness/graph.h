#pragma once
// The state-graph runner: runs named nodes and routers one at a time on the event loop.

#include <korvat/harness/types.h>

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>
#include <utility>

namespace korvat::harness {

inline const QString GRAPH_END = QStringLiteral("__end__");

/// A graph over a state type and its partial-update type. `merge(State&, Update&&)` folds a node's
/// update into the state in place (no copy of the state per step).
///
/// Wiring: an entry router picks the first node; after each node either a fixed edge or a router
/// names the next node, or GRAPH_END ends the run. A run that has taken `step_cap` node steps and
/// would go on to a node other than `cap_node` calls `on_step_cap` on the state once and then runs
/// the node named `cap_node` (if any) as its last step.
template <typename State, typename Update>
class AgentGraph {
public:
    using Node = std::function<QCoro::Task<Update>(const State&, const RunConfig&)>;
    using Router = std::function<QString(const State&)>;
    using Merge = std::function<void(State&, Update&&)>;

    explicit AgentGraph(Merge merge) : m_merge(std::move(merge)) {}

    void add_node(const QString& name, Node node) { m_nodes.insert(name, std::move(node)); }
    void set_entry_router(Router router) { m_entry = std::move(router); }
    void add_edge(const QString& from, const QString& to) { m_edges.insert(from, to); }
    void add_conditional_edges(const QString& from, Router router) { m_routers.insert(from, std::move(router)); }

    int step_cap = 200;
    QString cap_node;
    std::function<void(State&)> on_step_cap;
    /// Called after every node with its name (for tests and tracing).
    std::function<void(const QString&)> on_step;

    /// Runs the graph from the entry router to GRAPH_END and returns the final state. A configuration
    /// without a run context is refused (MissingRunContext) before any node runs; an exception of a
    /// node or router, a hard cancellation included, leaves the run unchanged.
    QCoro::Task<State> run(State state, RunConfig config)
    {
        run_context(config);
        QString next = m_entry ? m_entry(state) : GRAPH_END;
        int steps = 0;
        bool capped = false;
        while (next != GRAPH_END) {
            // A run whose next node is the cap node anyway ends as it would have: no error for it.
            if (!capped && steps >= step_cap && next != cap_node) {
                capped = true;
                if (on_step_cap)
                    on_step_cap(state);
                if (cap_node.isEmpty())
                    break;
                next = cap_node;
            }
            auto it = m_nodes.constFind(next);
            if (it == m_nodes.constEnd())
                throw std::logic_error("graph has no node named " + next.toStdString());
            Update update = co_await it.value()(state, config);
            m_merge(state, std::move(update));
            ++steps;
            if (on_step)
                on_step(next);
            if (capped && next == cap_node)
                break;
            next = route_from(next, state);
        }
        co_return state;
    }

private:
    QString route_from(const QString& from, const State& state) const
    {
        if (auto router = m_routers.constFind(from); router != m_routers.constEnd())
            return router.value()(state);
        return m_edges.value(from, GRAPH_END);
    }

    Merge m_merge;
    Router m_entry;
    QHash<QString, Node> m_nodes;
    QHash<QString, QString> m_edges;
    QHash<QString, Router> m_routers;
};

} // namespace korvat::harness
