// Markdown loading for every shape of text that Qt's import or layout pays more than linearly for,
// at each size of SIZES, as a ratio to plain prose of the same size ("x_prose"); "render_cut" tells
// whether the render budget cut the text. Also: Qt's renderer alone on small inputs, a linked file
// followed in a shown view and one image referenced many times.
#include "fixtures.h"

#include <korvat/toolboxes/glimora/handlers/notarel/markdown_parts.h>
#include <korvat/toolboxes/glimora/handlers/notarel/notarel.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <memory>

using namespace korvat::toolboxes::glimora::handlers::notarel;
using korvat::bench::repeat_to;

namespace {

enum Kind {
    Prose,
    Mixed,
    Tables,
    TablesBare,
    TablesAligned,
    OneTable,
    OneList,
    HtmlRows,
    Quote,
    WrappedSpans,
    SpansOneLine,
    CodeSpans,
    InlineHtml,
    Links,
    LongWord,
};

QByteArray markdown(Kind kind, qsizetype size)
{
    switch (kind) {
    case Prose:
        return repeat_to("Plain prose, sentence after sentence, with no markup at all in it. "
                         "A paragraph ends after a few lines like this one.\n\n",
                         size);
    case Mixed:
        return repeat_to(
            "## Section heading\n\nSome *emphasis*, **bold**, `code` and a [link](https://example.com).\n\n"
            "- first item\n- second item with *stress*\n  - nested item\n\n"
            "> A quoted line.\n\n```python\nprint('code block')\n```\n\n",
            size);
    case Tables:
        return repeat_to("### Table\n\n| key | value | note |\n|-----|-------|------|\n| a | 1 | x |\n"
                         "| b | 2 | y |\n| c | 3 | z |\n\n",
                         size);
    case TablesBare:
        return repeat_to("key | value | note\n--- | --- | ---\na | 1 | x\nb | 2 | y\n\n", size);
    case TablesAligned:
        return repeat_to("| key | value |\n|:----|------:|\n| a | 1 |\n| b | `2` |\n\n", size);
    case OneTable: {
        QByteArray doc = "| id | name | value |\n|----|------|-------|\n";
        for (int row = 0; doc.size() < size; ++row)
            doc += "| " + QByteArray::number(row) + " | row " + QByteArray::number(row) + " | 0.5 |\n";
        return doc;
    }
    case OneList:
        return repeat_to("- one item of a single long list\n", size);
    case HtmlRows:
        return "<table>\n" + repeat_to("<tr><td>1</td><td>two</td></tr>\n", size);
    case Quote:
        return repeat_to("> one line of a long quoted paragraph\n", size);
    case WrappedSpans:
        return repeat_to("a *b* c `d` e\n", size);
    case SpansOneLine:
        return repeat_to("a *b* c ", size);
    case CodeSpans:
        return repeat_to("word `x` ", size);
    case InlineHtml:
        return repeat_to("a <b>x</b> ", size);
    case Links:
        return repeat_to("[l](https://example.com) ", size);
    case LongWord:
        return QByteArray(size, 'x');
    }
    return {};
}

// Loads the file into a new view and lays the rendered document out, as showing it would. The view
// is returned so that its teardown stays out of the time of the load.
std::unique_ptr<MarkdownView> load(const QString& path)
{
    auto view = std::make_unique<MarkdownView>();
    view->resize(1000, 800);
    view->load_markdown(path);
    view->rendered_view()->document()->documentLayout()->documentSize();
    return view;
}

QString file_for(Kind kind, qsizetype size)
{
    return korvat::bench::write_file(QStringLiteral("doc_%1_%2.md").arg(kind).arg(size), markdown(kind, size));
}

void BM_MarkdownViewLoad(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const qsizetype size = state.range(1);
    const QString path = file_for(kind, size);
    const QString prose = file_for(Prose, size);
    std::unique_ptr<MarkdownView> view;
    const double prose_ms = korvat::bench::baseline_ms("markdown", size, [&] { view = load(prose); });
    view.reset();
    for (auto _ : state) {
        const double ms = korvat::bench::time_ms([&] { view = load(path); });
        state.counters["x_prose"] = ms / prose_ms;
        state.counters["render_cut"] = view->info().render_cut;
        view.reset();
    }
}
BENCHMARK(BM_MarkdownViewLoad)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({benchmark::CreateDenseRange(Prose, LongWord, 1),
                   {korvat::bench::SIZES[0], korvat::bench::SIZES[1], korvat::bench::SIZES[2],
                    korvat::bench::SIZES[3]}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Counting the render budget alone (md4c's parse of at most RENDER_MAX_CHARS, again on the head it cut).
void BM_RenderBudgetCount(benchmark::State& state)
{
    const QString text = QString::fromUtf8(markdown(static_cast<Kind>(state.range(0)), state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(render_length(text));
}
BENCHMARK(BM_RenderBudgetCount)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({benchmark::CreateDenseRange(Prose, LongWord, 1), {korvat::bench::SIZES[3]}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Qt's renderer alone, unbounded, on a shown browser: only small sizes, since it grows with the square.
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
    ->ArgsProduct({{OneTable, OneList, WrappedSpans, SpansOneLine}, {12500, 25000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A link to a large local Markdown file followed in a shown view.
void BM_MarkdownFollowLink(benchmark::State& state)
{
    const qsizetype size = state.range(0);
    const QString linked = file_for(WrappedSpans, size);
    const QString doc = korvat::bench::write_file(QStringLiteral("link.md"), "[next](linked.md)\n");
    for (auto _ : state) {
        state.PauseTiming();
        MarkdownView view;
        view.resize(1000, 800);
        view.show();
        view.load_markdown(doc);
        QApplication::processEvents();
        state.ResumeTiming();
        view.rendered_view()->setSource(QUrl::fromLocalFile(linked));
        view.rendered_view()->document()->documentLayout()->documentSize();
    }
}
BENCHMARK(BM_MarkdownFollowLink)
    ->ArgName("bytes")
    ->Arg(200000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One small PNG of 4000 × 4000 (61 MiB decoded) referenced 40 times with different query strings:
// the decoded images of one document keep to MAX_IMAGE_BYTES. "rss_growth_mib" is the growth of the
// process's resident memory while the document renders.
void BM_MarkdownManyLargeImages(benchmark::State& state)
{
    QImage image(4000, 4000, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    const QString png = korvat::bench::scratch().filePath(QStringLiteral("big.png"));
    image.save(png, "PNG");
    QByteArray doc;
    for (int i = 0; i < 40; ++i)
        doc += "![image](" + QUrl::fromLocalFile(png).toEncoded() + "?copy=" + QByteArray::number(i) + ")\n";
    const QString path = korvat::bench::write_file(QStringLiteral("images.md"), doc);
    for (auto _ : state) {
        const double before = korvat::bench::resident_mib();
        MarkdownView view;
        view.resize(1000, 800);
        view.load_markdown(path);
        view.rendered_view()->document()->documentLayout()->documentSize();
        state.counters["rss_growth_mib"] = korvat::bench::resident_mib() - before;
    }
}
BENCHMARK(BM_MarkdownManyLargeImages)->Iterations(1)->Unit(benchmark::kMillisecond);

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
