#pragma once
// Prints the agent's events on the terminal as they come.

#include <korvat/harness/events.h>
#include <korvat/harness/types.h>
#include <korvat/langgraph/tools.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <deque>
#include <vector>

/// Streams reply text to `out` and writes every other event as a tagged line: notices, to-do
/// lists, compaction, the plan of a Plan-mode run, the reasoning (`err`) and, when verbose, phases
/// and token usage. Each reply starts on a line of its own.
///
/// No event names the tool calls, so the host announces each call that runs (announce_call). From
/// the run's tool turns, before the next event, the printer then shows each announced call's result
/// (tool_result_summary) and the calls the agent refused without running them (an unknown tool, or
/// one blocked in Plan mode).
class EventPrinter {
public:
    explicit EventPrinter(bool verbose, std::FILE* out = stdout, std::FILE* err = stderr)
        : _verbose(verbose)
        , _out(out)
        , _err(err)
    {
    }

    /// The function to put into RunDeps::emit; the printer must outlive the run.
    korvat::harness::EmitFn emitter();
    /// Prints one tagged line on `out`, after ending a streamed reply line.
    void line(const QString& tag, const QString& text);
    /// "[tool] <name> <arguments>": a call about to run.
    void announce_call(const QString& name, const QJsonObject& args);
    /// The run's turns, read for results and refused calls; they must outlive the run.
    void watch_turns(const std::vector<korvat::harness::Turn>& turns);
    /// Shows the results and the refused calls among the tool turns appended since the last look:
    /// "[result] <name>: <summary>" and "[tool] <name> refused: <result>".
    void report_tool_turns();

private:
    QCoro::Task<void> print(korvat::harness::EventType type, QJsonObject fields);
    void end_text();
    void write(std::FILE* stream, const QString& text);

    bool _verbose;
    std::FILE* _out;
    std::FILE* _err;
    bool _in_text = false;
    const std::vector<korvat::harness::Turn>* _turns = nullptr;
    std::size_t _turns_seen = 0;
    std::deque<QString> _announced; ///< names of announced calls whose turn has not been seen yet
};

/// A tool's result as the terminal shows it: its first RESULT_LINES lines, each cut to
/// RESULT_LINE_CHARS characters with "…" where it was cut, and "… (<n> more lines)" when lines are
/// left out; the lines after the first are indented by two spaces. An empty result is "(empty)".
QString tool_result_summary(const QString& result);
inline constexpr int RESULT_LINES = 6;
inline constexpr int RESULT_LINE_CHARS = 160;

/// `spec` with its run announced on `printer` before the tool runs.
korvat::langgraph::ToolSpec announced_by(EventPrinter& printer, korvat::langgraph::ToolSpec spec);
