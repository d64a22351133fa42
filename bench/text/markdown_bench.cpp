// Markdown rendering: the raw cost of Qt's renderer against the size of a document (it grows with the
// square of the list items and table cells) and the bounded load of the Markdown view.
#include "fixtures.h"

#include <korvat/toolboxes/glimora/handlers/notarel/notarel.h>
#include <korvat/toolboxes/glimora/handlers/notarel/markdown_parts.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBrowser>
#include <QTextDocument>

#include <benchmark/benchmark.h>

using namespace korvat::toolboxes::glimora::handlers::notarel;
using korvat::bench::repeat_to;

namespace {

enum Kind { Prose, Mixed, Tables, OneTable, OneList };

QByteArray markdown(Kind kind, qsizetype size)
{
    switch (kind) {
    case Prose:
        return repeat_to("Plain prose, sentence after sentence, with no markup at all in it. "
                         "A paragraph ends after a few lines like this one.\n\n", size);
    case Mixed:
        return repeat_to("## Section heading\n\nSome *emphasis*, **bold**, `code` and a [link](https://example.com).\n\n"
                         "- first item\n- second item with *stress*\n  - nested item\n\n"
                         "> A quoted line.\n\n```python\nprint('code block')\n```\n\n", size);
    case Tables:
        return repeat_to("### Table\n\n| key | value | note |\n|-----|-------|------|\n| a | 1 | x |\n"
                         "| b | 2 | y |\n| c | 3 | z |\n\n", size);
    case OneTable: {
        QByteArray doc = "| id | name | value |\n|----|------|-------|\n";
        for (int row = 0; doc.size() < size; ++row)
            doc += "| " + QByteArray::number(row) + " | row " + QByteArray::number(row) + " | 0.5 |\n";
        return doc;
    }
    case OneList:
        return repeat_to("- one item of a single long list\n", size);
    }
    return {};
}

// Qt's renderer alone, unbounded: only small sizes, since a megabyte of tables takes minutes.
void BM_QtSetMarkdownUnbounded(benchmark::State& state)
{
    const QString text = QString::fromUtf8(markdown(static_cast<Kind>(state.range(0)), state.range(1)));
    for (auto _ : state) {
        QTextBrowser browser;
        browser.resize(1000, 800);
        browser.setMarkdown(text);
        benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
    }
}
BENCHMARK(BM_QtSetMarkdownUnbounded)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{Tables, OneTable, OneList}, {12500, 25000, 50000}})
    ->ArgsProduct({{Prose, Mixed}, {50000, 200000, 1000000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_MarkdownViewLoad(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const QString path = korvat::bench::write_file(
        QStringLiteral("doc_%1_%2.md").arg(state.range(0)).arg(state.range(1)), markdown(kind, state.range(1)));
    for (auto _ : state) {
        MarkdownView view;
        view.resize(1000, 800);
        view.load_markdown(path);
        benchmark::DoNotOptimize(view.rendered_view()->document()->documentLayout()->documentSize());
        state.counters["render_cut"] = view.info().render_cut;
    }
}
BENCHMARK(BM_MarkdownViewLoad)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{Prose, Mixed, Tables, OneTable, OneList}, {50000, 200000, 1000000, 4000000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_MarkdownStatusAtCharacterCap(benchmark::State& state)
{
    const QString path = korvat::bench::write_file(QStringLiteral("status.md"), markdown(Prose, 4000000));
    MarkdownPreviewHandler handler;
    MarkdownView view;
    view.load_markdown(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(handler.status_text(&view));
}
BENCHMARK(BM_MarkdownStatusAtCharacterCap)->Unit(benchmark::kMillisecond);

} // namespace
