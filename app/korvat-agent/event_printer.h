#pragma once
// Prints the agent's events on the terminal as they come.

#include <korvat/harness/events.h>

#include <QJsonObject>
#include <QString>

#include <cstdio>

/// Streams reply text to stdout and writes every other event as a tagged line: notices, to-do
/// lists, compaction, the plan of a Plan-mode run, the reasoning (stderr) and, when verbose, phases
/// and token usage.
class EventPrinter {
public:
    explicit EventPrinter(bool verbose) : m_verbose(verbose) {}

    /// The function to put into RunDeps::emit; the printer must outlive the run.
    korvat::harness::EmitFn emitter();
    /// Prints one tagged line on stdout, after ending a streamed reply line.
    void line(const QString& tag, const QString& text);

private:
    QCoro::Task<void> print(korvat::harness::EventType type, QJsonObject fields);
    void end_text();
    void write(std::FILE* stream, const QString& text);

    bool m_verbose;
    bool m_in_text = false;
};
