// Benchmarks of the agent nodes' per-run costs. Each reports a cost per unit (per turn, per chunk,
// per fragment) and a fitted complexity over the sizes; all three are expected to be linear.
#include <korvat/harness/context/assembler.h>
#include <korvat/langgraph/nodes.h>
#include <korvat/langgraph/nodes/internal.h>
#include <korvat/langgraph/tools.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace {

using namespace korvat::langgraph;
using korvat::harness::append_turn;
using korvat::harness::EventType;
using korvat::harness::Role;
using korvat::harness::RunContext;
using korvat::harness::Turn;
using korvat::harness::context::AssembledMessage;
using korvat::harness::context::BuildMessagesArgs;
using korvat::llm::ChatMessage;
using korvat::llm::StreamChunk;

// Finishes at once without suspending, so an emitted event adds next to nothing to the measured
// time.
QCoro::Task<void> done()
{
    co_return;
}

/// Keeps what it is given: the recent records (only the last `keep_turns` when compacting) and the task.
class PassThroughAssembler : public korvat::harness::context::ContextAssembler {
public:
    std::vector<AssembledMessage> build_messages(const BuildMessagesArgs& args) override
    {
        std::vector<AssembledMessage> out{{Role::System, QStringLiteral("You are a coding agent.")}};
        const auto& recent = args.recent_messages;
        // The clamp keeps the iterator below from going before the first record: asking for 5 of 3
        // records keeps all 3.
        const std::size_t keep =
            args.keep_turns ? std::min<std::size_t>(*args.keep_turns, recent.size()) : recent.size();
        out.insert(out.end(), recent.end() - static_cast<std::ptrdiff_t>(keep), recent.end());
        if (args.append_current_user)
            out.push_back({Role::User, args.user_text});
        return out;
    }
};

/// Streams one reply of `count` small text chunks.
class ChunkModel : public korvat::llm::ChatModel {
public:
    explicit ChunkModel(int count)
        : _count(count)
    {
    }
    // The tools are ignored, but the count is carried over, so a model bound to tools streams a
    // reply of the same length.
    std::shared_ptr<ChatModel> with_tools(std::vector<korvat::llm::ChatTool>) override
    {
        return std::make_shared<ChunkModel>(_count);
    }
    QCoro::AsyncGenerator<StreamChunk> stream(std::vector<ChatMessage>) override
    {
        // Built once and yielded again and again, so that making the text is not part of the cost
        // per chunk.
        StreamChunk chunk;
        chunk.content = QStringLiteral("abc ");
        for (int i = 0; i < _count; ++i)
            co_yield chunk;
    }

private:
    int _count;
};

// ctx points at the assembler and the hub of this same object, so a copied or moved BenchRun would
// still point into the old one.
struct BenchRun {
    PassThroughAssembler assembler;
    ToolHub hub;
    RunContext ctx;
    AgentState state;

    BenchRun()
    {
        // Events go nowhere, which keeps terminal output out of the timings.
        ctx.deps.emit = [](EventType, QJsonObject) { return done(); };
        ctx.deps.assembler = &assembler;
        ctx.deps.hub = &hub;
        state.prompt = QStringLiteral("Convert the files");
        state.mode = Mode::Agent;
        ctx.run.prompt = state.prompt;
    }

    /// `count` turns of about 1 kB, alternating assistant replies and tool results after the task.
    void add_turns(int count)
    {
        const QString body = QString(1000, u'x');
        append_turn(ctx.run, Role::User, state.prompt);
        // The task counts as the first turn, so the loop starts at 1: a count of 4 gives User,
        // Assistant, Tool, Assistant.
        for (int i = 1; i < count; ++i)
            append_turn(ctx.run, i % 2 ? Role::Assistant : Role::Tool, body);
    }
};

// The flag only picks the token budget, so both registrations time the same call on the same
// history, once on each side of the compaction threshold.
void BM_AssembleMessages(benchmark::State& bench, bool compacting)
{
    const int turns = static_cast<int>(bench.range(0));
    BenchRun run;
    run.add_turns(turns);
    // About 250 tokens a turn: a budget far above the whole history, or one that forces compaction.
    run.ctx.deps.token_budget = korvat::harness::context::TokenBudget{compacting ? 100 : std::int64_t{1} << 40};
    for (auto _ : bench) {
        // waitFor drives the coroutine to its end, so the time covers the whole assembly and not
        // just its start.
        auto messages = QCoro::waitFor(detail::_assemble_messages(run.state, run.ctx));
        benchmark::DoNotOptimize(messages);
    }
    // The rate is turns times iterations over time, and kInvert turns it into seconds per turn:
    // 1000 turns in 2000 iterations taking 4 s give 2 µs.
    bench.counters["per_turn"] =
        benchmark::Counter(turns, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench.SetComplexityN(turns);
}

void BM_AgentNodeStream(benchmark::State& bench)
{
    const int chunks = static_cast<int>(bench.range(0));
    BenchRun run;
    // The history is the task alone, so the streamed chunks make up nearly all of the work.
    run.add_turns(1);
    run.ctx.model = std::make_shared<ChunkModel>(chunks);
    korvat::harness::RunConfig config;
    // The config holds only a pointer to the context, so run has to outlive every agent_node call.
    config.configurable = korvat::harness::RunConfig::Configurable{&run.ctx};
    for (auto _ : bench) {
        StateUpdate update = QCoro::waitFor(agent_node(run.state, config));
        benchmark::DoNotOptimize(update);
        bench.PauseTiming();
        // Drops whatever the node appended and leaves the task. Otherwise each iteration would
        // start with a longer history than the one before. The clock is paused so that this
        // clean-up is not counted.
        run.ctx.run.turns.resize(1);
        bench.ResumeTiming();
    }
    bench.counters["per_chunk"] =
        benchmark::Counter(chunks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench.SetComplexityN(chunks);
}

/// One call's arguments, a JSON object of about 100 bytes per fragment, cut into `fragments` pieces.
QJsonArray call_pieces(int calls, int fragments_per_call)
{
    QJsonArray pieces;
    for (int call = 0; call < calls; ++call) {
        // Only the first piece of a call carries its name and id; the later ones are tied to it by
        // index alone.
        pieces.append(QJsonObject{{"index", call},
                                  {"name", "sandbox_run"},
                                  {"id", QStringLiteral("c%1").arg(call)},
                                  {"args", R"({"code": ")"}});
        for (int i = 0; i < fragments_per_call; ++i)
            pieces.append(QJsonObject{{"index", call}, {"args", QString(100, u'y')}});
        // Closes the string and the object opened by the first piece. The arguments are valid JSON
        // only when all pieces of a call are joined in order, and a call has fragments_per_call +
        // 2 of them.
        pieces.append(QJsonObject{{"index", call}, {"args", R"("})"}});
    }
    return pieces;
}

void BM_MergeOneLongCall(benchmark::State& bench)
{
    const int fragments = static_cast<int>(bench.range(0));
    // Built once outside the loop, so each iteration merges the same input and the building is not
    // timed.
    const QJsonArray pieces = call_pieces(1, fragments);
    for (auto _ : bench) {
        auto calls = detail::_merge_tool_call_pieces(pieces);
        benchmark::DoNotOptimize(calls);
    }
    // Counts the 100-character fragments only: for 1000 of them the merge reads 1002 pieces.
    bench.counters["per_fragment"] =
        benchmark::Counter(fragments, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench.SetComplexityN(fragments);
}

void BM_MergeManyCalls(benchmark::State& bench)
{
    const int calls = static_cast<int>(bench.range(0));
    // With 100 calls this makes 10000 fragments, as many as the largest single-call run, so the
    // two per_fragment values show what spreading them over many calls costs.
    const QJsonArray pieces = call_pieces(calls, 100);
    for (auto _ : bench) {
        auto merged = detail::_merge_tool_call_pieces(pieces);
        benchmark::DoNotOptimize(merged);
    }
    // The factor must stay equal to the fragments per call passed to call_pieces above.
    bench.counters["per_fragment"] =
        benchmark::Counter(calls * 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

// Runs 10, 100, 1000 and 10000 turns; the fit uses the size each run passes to SetComplexityN.
BENCHMARK_CAPTURE(BM_AssembleMessages, below_threshold, false)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
// Uses the same sizes as below_threshold, so the two can be compared row by row.
BENCHMARK_CAPTURE(BM_AssembleMessages, above_threshold, true)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
// The sizes are ten times apart, so a linear cost shows as about the same per_chunk value in both
// rows.
BENCHMARK(BM_AgentNodeStream)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_MergeOneLongCall)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
// A single size gives nothing to fit, so no complexity is asked for.
BENCHMARK(BM_MergeManyCalls)->Arg(100)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // waitFor may run a Qt event loop, which needs the application object to exist before the
    // benchmarks start.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
