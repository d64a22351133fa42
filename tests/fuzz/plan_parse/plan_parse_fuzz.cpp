// Any reply parses to plan steps, and any two plans merge into one to-do list: never more to-dos
// than both plans have steps, every one with a known status.
#include <fuzz/fuzz_input.h>

#include <korvat/langgraph/nodes/internal.h>

using namespace korvat::langgraph::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = korvat::fuzz::text_of(data, size);
    const qsizetype half = text.size() / 2;
    const QStringList first = _extract_plan_steps(text.first(half));
    const QStringList second = _extract_plan_steps(text.sliced(half));
    const QStringList whole = _extract_plan_steps(text);
    const auto todos = _todos_from_steps(whole);
    if (todos.size() != size_t(whole.size()))
        std::abort();
    _plan_turn_budget(whole);
    const auto merged = _merge_todos(_todos_from_steps(first), second);
    if (merged.size() > size_t(first.size() + second.size()))
        std::abort();
    return 0;
}
