#pragma once
// The state-graph runner: runs named nodes and routers one at a time on the event loop.

#include <korvat/harness/types.h>

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace korvat::harness {

/// A graph over a state type, its partial-update type and the type that names its nodes (an enum,
/// or a text), with one name set aside for the end of the run. `merge(State&, Update&&)` folds a
/// node's update into the state in place (no copy of the state per step).
///
/// Wiring: an entry router picks the first node; after each node either a fixed edge or a router
/// names the next node, or the end name ends the run. A run that has taken `step_cap` node steps
/// and would go on to a node other than `cap_node` calls `on_step_cap` on the state once and then
/// runs `cap_node` (if any) as its last step.
template <typename State, typename Update, typename Key>
class AgentGraph {
public:
    using Node = std::function<QCoro::Task<Update>(const State&, const RunConfig&)>;
    using Router = std::function<Key(const State&)>;
    using Merge = std::function<void(State&, Update&&)>;

    AgentGraph(Merge merge, Key end)
        : _merge(std::move(merge))
        , _end(std::move(end))
    {
    }

    void add_node(const Key& name, Node node) { _nodes.insert_or_assign(name, std::move(node)); }
    void set_entry_router(Router router) { _entry = std::move(router); }
    void add_edge(const Key& from, const Key& to) { _edges.insert_or_assign(from, to); }
    void add_conditional_edges(const Key& from, Router router) { _routers.insert_or_assign(from, std::move(router)); }

    int step_cap = 200;
    std::optional<Key> cap_node;
    std::function<void(State&)> on_step_cap;
    /// Called after every node with its name (for tests and tracing).
    std::function<void(const Key&)> on_step;

    /// Runs the graph from the entry router to the end and returns the final state. A configuration
    /// without a run context is refused (MissingRunContext) before any node runs; an exception of a
    /// node or router, a hard cancellation included, leaves the run unchanged.
    QCoro::Task<State> run(State state, RunConfig config)
    {
        run_context(config);
        Key next = _entry ? _entry(state) : _end;
        int steps = 0;
        bool capped = false;
        while (next != _end) {
            // A run whose next node is the cap node anyway ends as it would have: no error for it.
            if (!capped && steps >= step_cap && next != cap_node) {
                capped = true;
                if (on_step_cap)
                    on_step_cap(state);
                if (!cap_node)
                    break;
                next = *cap_node;
            }
            const auto it = _nodes.find(next);
            if (it == _nodes.end())
                throw std::logic_error("graph has no node named " + describe(next));
            Update update = co_await it->second(state, config);
            _merge(state, std::move(update));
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
    Key route_from(const Key& from, const State& state) const
    {
        if (const auto router = _routers.find(from); router != _routers.end())
            return router->second(state);
        const auto edge = _edges.find(from);
        return edge == _edges.end() ? _end : edge->second;
    }

    static std::string describe(const Key& name)
    {
        if constexpr (std::is_enum_v<Key>)
            return std::to_string(static_cast<std::underlying_type_t<Key>>(name));
        else
            return name.toStdString();
    }

    Merge _merge;
    Key _end;
    Router _entry;
    std::map<Key, Node> _nodes;
    std::map<Key, Key> _edges;
    std::map<Key, Router> _routers;
};

} // namespace korvat::harness
