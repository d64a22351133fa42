// Loading the code view with a file at the character cap, per language, and its status line.
#include "fixtures.h"

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

using namespace korvat::toolboxes::glimora::handlers::scrivane;
using korvat::bench::repeat_to;

namespace {

enum Language { Python, C, JsonOneLine, XmlLongLines, Css };

// A file of MAX_CHARS ASCII characters in the given language.
QString code_file(Language language)
{
    static const QString paths[] = {
        korvat::bench::write_file(QStringLiteral("cap.py"), repeat_to(
            "@decorator\ndef volume_stats(path, axis=0):\n    \"\"\"Mean and spread.\"\"\"\n"
            "    data = load(path)  # comment with 'quotes'\n    return {\"mean\": data.mean(axis), "
            "'max': max(data), 'n': 0x1F + 1_000 + 3.14}\n\n", MAX_CHARS)),
        korvat::bench::write_file(QStringLiteral("cap.c"), repeat_to(
            "#include <stdio.h>\n/* block */ static int count(const char* s) {\n"
            "    int n = 0; // line comment\n    while (*s) { n += s[0] == 'a'; ++s; }\n"
            "    printf(\"%d\\n\", n); return n;\n}\n", MAX_CHARS)),
        korvat::bench::write_file(QStringLiteral("cap.json"),
            "{\"blob\": \"" + QByteArray(1000000, 'x') + "\", \"items\": ["
            + repeat_to("{\"id\": 12345, \"name\": \"item\", \"ok\": true, \"v\": null}, ", MAX_CHARS - 1000100)
            + "{}]}"),
        korvat::bench::write_file(QStringLiteral("cap.xml"), repeat_to(
            "<row id=\"1\" name='value'>" + QByteArray("text ").repeated(200)
            + "<!-- note --></row>\n", MAX_CHARS)),
        korvat::bench::write_file(QStringLiteral("cap.css"), repeat_to(
            ".box { display: inline-block; color: red; margin: 0 auto; } /* note */\n"
            "@media screen { .a { width: calc(100% - 10px); } }\n", MAX_CHARS)),
    };
    return paths[language];
}

void BM_CodeViewLoadAtCharacterCap(benchmark::State& state)
{
    const QString path = code_file(static_cast<Language>(state.range(0)));
    for (auto _ : state) {
        CodeView view;
        view.resize(1000, 800);
        view.load_text(path);
        benchmark::DoNotOptimize(view.info());
    }
}
BENCHMARK(BM_CodeViewLoadAtCharacterCap)
    ->ArgName("language")
    ->DenseRange(Python, Css)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Baseline: the plain editor filled with the same text, without highlighter or gutter.
void BM_PlainEditorBaseline(benchmark::State& state)
{
    const TextPreview preview = _read_text_preview(code_file(Python));
    for (auto _ : state) {
        QPlainTextEdit editor;
        editor.resize(1000, 800);
        editor.setPlainText(preview.text);
        benchmark::DoNotOptimize(editor.blockCount());
    }
}
BENCHMARK(BM_PlainEditorBaseline)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_TextStatusAtCharacterCap(benchmark::State& state)
{
    TextPreviewHandler handler;
    CodeView view;
    view.load_text(code_file(Python));
    for (auto _ : state)
        benchmark::DoNotOptimize(handler.status_text(&view));
}
BENCHMARK(BM_TextStatusAtCharacterCap)->Unit(benchmark::kMicrosecond);

} // namespace
