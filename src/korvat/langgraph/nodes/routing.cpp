// The routers of the agent graph and the complexity test of the entry router.
#include <korvat/harness/loop/react.h>
#include <korvat/langgraph/nodes.h>
#include <korvat/langgraph/nodes/internal.h>

namespace korvat::langgraph {

namespace detail {

// The pointer refers into state.messages and holds only until that vector is changed.
const ChatMessage* _last_message(const AgentState& state)
{
    return state.messages.empty() ? nullptr : &state.messages.back();
}

QString _last_ai_text(const AgentState& state)
{
    // The newest assistant message decides, even when its content is empty.
    for (auto it = state.messages.rbegin(); it != state.messages.rend(); ++it) {
        if (it->kind == llm::MessageKind::Assistant)
            return it->content;
    }
    return {};
}

QString latest_reply(const AgentState& state)
{
    // "final_text" is written only for replies with text, so it outlives a later blank reply.
    return state.final_text.isEmpty() ? _last_ai_text(state) : state.final_text;
}

// Needs a finished, non-empty plan, then either counter at its threshold. The version cap is
// tested before the counters, so a run that has used up its plan versions is not replanned however
// often its tools fail.
bool _should_replan(const AgentState& state)
{
    if (!state.plan_done || state.plan.isEmpty())
        return false;
    if (state.plan_version >= MAX_PLAN_VERSIONS)
        return false;
    if (state.consecutive_tool_failures >= REPLAN_CONSECUTIVE_FAILURES)
        return true;
    return state.no_progress >= REPLAN_NO_PROGRESS;
}

} // namespace detail

using namespace detail;

Node route_mode(const AgentState& state)
{
    if (state.cancelled || !state.error.isEmpty())
        return Node::Finish;
    // A plan already made or attempted is not asked for again at the entry. An absent auto_plan
    // counts as switched on.
    if (state.plan_done || !state.auto_plan.value_or(true))
        return Node::Agent;
    // A state without "mode" never plans: the mode is compared with no default here.
    if (state.mode == Mode::Agent && looks_like_complex_task(state.prompt, *state.mode))
        return Node::Plan;
    return Node::Agent;
}

Node route_after_agent(const AgentState& state)
{
    if (state.cancelled || !state.error.isEmpty())
        return Node::Finish;
    // Comes before the mode and budget tests, so tool calls requested in the last allowed turn
    // still go to the tools node.
    if (const ChatMessage* last = _last_message(state); last && !last->tool_calls.isEmpty())
        return Node::Tools;
    // Ask mode ends here with whatever text came, even an empty one, and is neither nudged nor
    // verified.
    if (state.mode.value_or(Mode::Agent) == Mode::Ask)
        return Node::Finish;
    const QString reply = _last_ai_text(state);
    if (reply.isEmpty())
        return Node::Verify;
    // The model stopped at its token limit. A code block in such a reply may be incomplete, so it
    // does not end the run below.
    const bool cut_off = state.last_finish_reason == QLatin1String("length");
    if (reply.contains(QLatin1String("```")) && !cut_off)
        return Node::Finish;
    // Stands before the nudge and replan tests, since both of those lead to further work that the
    // spent budget no longer covers.
    if (state.turns >= state.effective_max_turns())
        return Node::Verify;
    if (harness::loop::_looks_like_fake_delegation(reply))
        return Node::Nudge;
    if (cut_off)
        return Node::Nudge;
    if (_should_replan(state))
        return Node::Plan;
    return Node::Verify;
}

Node route_after_verify(const AgentState& state)
{
    if (state.cancelled || !state.error.isEmpty() || !state.should_continue)
        return Node::Finish;
    // Tested before the turn budget, the reverse of route_after_agent, so the order of these two
    // checks decides what happens to a stalled plan whose turns are used up.
    if (_should_replan(state))
        return Node::Plan;
    if (state.turns >= state.effective_max_turns())
        return Node::Finish;
    return Node::Agent;
}

// Needs two different hints, matched as substrings. "Write a CSV" hits "write" and "csv"; "for
// each slice" is enough alone, because it hits both "each" and "for each"; "plot it" has one hit
// and is not complex.
bool looks_like_complex_task(const QString& prompt, Mode mode)
{
    if (mode != Mode::Agent)
        return false;
    const QString text = prompt.trimmed().toLower();
    if (text.isEmpty())
        return false;
    int hits = 0;
    for (const QString& hint : COMPLEXITY_HINTS) {
        if (text.contains(hint) && ++hits >= 2)
            return true;
    }
    return false;
}

} // namespace korvat::langgraph
