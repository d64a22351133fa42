// Loading the code view with a file at the character cap, per language, and its status line.
#include "fixtures.h"
#include "harfbuzz_reference.h"

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/source_editor.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace korvat::toolboxes::glimora::handlers::scrivane;
using korvat::bench::repeat_to;

namespace {

enum Language { Python, C, JsonOneLine, XmlLongLines, Css };

// A file of MAX_CHARS ASCII characters in the given language.
QString code_file(Language language)
{
    static const QString paths[] = {
        korvat::bench::write_file(
            QStringLiteral("cap.py"),
            repeat_to("@decorator\ndef volume_stats(path, axis=0):\n    \"\"\"Mean and spread.\"\"\"\n"
                      "    data = load(path)  # comment with 'quotes'\n    return {\"mean\": data.mean(axis), "
                      "'max': max(data), 'n': 0x1F + 1_000 + 3.14}\n\n",
                      MAX_CHARS)),
        korvat::bench::write_file(
            QStringLiteral("cap.c"),
            repeat_to("#include <stdio.h>\n/* block */ static int count(const char* s) {\n"
                      "    int n = 0; // line comment\n    while (*s) { n += s[0] == 'a'; ++s; }\n"
                      "    printf(\"%d\\n\", n); return n;\n}\n",
                      MAX_CHARS)),
        korvat::bench::write_file(
            QStringLiteral("cap.json"),
            "{\"blob\": \"" + QByteArray(1000000, 'x') + "\", \"items\": [" +
                repeat_to("{\"id\": 12345, \"name\": \"item\", \"ok\": true, \"v\": null}, ", MAX_CHARS - 1000100) +
                "{}]}"),
        korvat::bench::write_file(
            QStringLiteral("cap.xml"),
            repeat_to("<row id=\"1\" name='value'>" + QByteArray("text ").repeated(200) + "<!-- note --></row>\n",
                      MAX_CHARS)),
        korvat::bench::write_file(QStringLiteral("cap.css"),
                                  repeat_to(".box { display: inline-block; color: red; margin: 0 auto; } /* note */\n"
                                            "@media screen { .a { width: calc(100% - 10px); } }\n",
                                            MAX_CHARS)),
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

// Shapes of text at each size of SIZES, as a ratio to plain prose of the same size ("x_prose").
enum Shape {
    ProseText,
    PythonCode,
    EscapedLiterals,
    MinifiedJson,
    UnbrokenWrapped,
    XmlMarkup,
    ShortLines,
    RightToLeftJson,
};

QString shape_file(Shape shape, qsizetype size)
{
    const QString name = QStringLiteral("shape_%1_%2").arg(shape).arg(size);
    switch (shape) {
    case ProseText:
        return korvat::bench::write_file(
            name + ".txt", repeat_to("Plain prose, sentence after sentence, with no markup at all in it.\n", size));
    case PythonCode:
        return korvat::bench::write_file(
            name + ".py",
            repeat_to("def volume_stats(path, axis=0):  # comment\n    return {\"mean\": data.mean(axis), 'n': 0x1F}\n",
                      size));
    case EscapedLiterals: // unterminated literals full of escapes
        return korvat::bench::write_file(name + ".c", repeat_to(QByteArray("\"\\\"").repeated(100) + "\n", size));
    case MinifiedJson: // one line
        return korvat::bench::write_file(
            name + ".json",
            "[" + repeat_to("{\"id\":12345,\"name\":\"item\",\"ok\":true,\"v\":null},", size - 2) + "]");
    case UnbrokenWrapped: // one word in a wrapped file type
        return korvat::bench::write_file(name + ".txt", QByteArray(size, 'x'));
    case XmlMarkup:
        return korvat::bench::write_file(
            name + ".xml",
            repeat_to("<row id=\"1\" name='value'>" + QByteArray("text ").repeated(200) + "<!-- note --></row>\n",
                      size));
    case ShortLines: // a generated column of values: the most lines a size can hold
        return korvat::bench::write_file(name + ".log", repeat_to("12,0.5\n", size));
    case RightToLeftJson: // one line with Hebrew text, which Qt paints whole (sizes in bytes of UTF-8)
        return korvat::bench::write_file(
            name + ".json",
            "[" + repeat_to("{\"id\":12345,\"name\":\"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\",\"ok\":true},", size - 2) +
                "]");
    }
    return {};
}

// Loads the file into a new, shown view and paints it once, which lays out what is visible. The view
// is returned so that its teardown stays out of the time of the load.
std::unique_ptr<CodeView> load_shown(const QString& path)
{
    auto view = std::make_unique<CodeView>();
    view->resize(1000, 800);
    view->show();
    view->load_text(path);
    QApplication::processEvents();
    return view;
}

// Processes the window's events until the view's wrapped long lines are laid out (a slice at a time,
// see SourceEditor::laying_out); returns the longest of those turns of the event loop in milliseconds.
double finish_layout(CodeView& view)
{
    const auto* editor = static_cast<const SourceEditor*>(view.editor());
    double longest = 0;
    while (editor->laying_out())
        longest = std::max(longest, korvat::bench::time_ms([] { QApplication::processEvents(); }));
    return longest;
}

void BM_CodeViewShape(benchmark::State& state)
{
    const Shape shape = static_cast<Shape>(state.range(0));
    const qsizetype size = state.range(1);
    const QString path = shape_file(shape, size);
    const QString prose = shape_file(ProseText, size);
    std::unique_ptr<CodeView> view;
    const double prose_ms = korvat::bench::baseline_ms("code", size, [&] { view = load_shown(prose); });
    view.reset();
    for (auto _ : state) {
        state.counters["x_prose"] = korvat::bench::time_ms([&] { view = load_shown(path); }) / prose_ms;
        view.reset();
    }
}
BENCHMARK(BM_CodeViewShape)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({benchmark::CreateDenseRange(ProseText, RightToLeftJson, 1),
                   {korvat::bench::SIZES[0], korvat::bench::SIZES[1], korvat::bench::SIZES[2],
                    korvat::bench::SIZES[3]}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One line of text in scripts that the editor's font lacks, which the layout finds other fonts for,
// at a million characters and at the character cap, against one line of as many ASCII letters in
// the same file type ("x_ascii"): in a wrapped file type (.txt) and in one that is not (.json). "ms"
// is the load until the view is shown; "laid_out_ms" goes on until the whole line is laid out (a
// wrapped long line is laid out in slices between the window's events after it is shown), with
// "longest_turn_ms" the longest of those turns of the event loop. "x_harfbuzz" divides the whole
// layout's time by HarfBuzz alone shaping the same line with the editor's font.
enum ScriptLine { CjkLine, MixedScriptsLine };

// `count` code points of repeated `unit`.
QString script_line(const QString& unit, qsizetype count)
{
    const QList<uint> points = unit.toUcs4();
    std::u32string text;
    text.reserve(count);
    while (static_cast<qsizetype>(text.size()) < count)
        text.push_back(points.at(static_cast<qsizetype>(text.size()) % points.size()));
    return QString::fromStdU32String(text);
}

// `line` written in UTF-16, so that the file holds it all within the reader's byte cap (in UTF-8 a
// CJK character takes three bytes).
QString script_file(const QString& name, const QString& line)
{
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
    return korvat::bench::write_file(name, bytes);
}

void BM_CodeViewScriptLine(benchmark::State& state)
{
    const auto script = static_cast<ScriptLine>(state.range(0));
    const QString ext = state.range(1) ? QStringLiteral(".txt") : QStringLiteral(".json");
    const qsizetype count = state.range(2);
    const QString name = QStringLiteral("script_%1_%2").arg(script).arg(count) + ext;
    // Han ideographs; sentences of Han, Devanagari (shaped) and Latin with an emoji (beyond the first
    // plane) between them.
    const QString line = script == CjkLine
        ? script_line(QStringLiteral("中"), count)
        : script_line(QStringLiteral("这是一个用于测试的中文句子，包含标点。😀 "
                                     "यह परीक्षण के लिए एक हिंदी वाक्य है। An English one. "),
                      count);
    const QString path = script_file(name, line);
    const double harfbuzz_ms = korvat::bench::harfbuzz_shaping_ms(line, source_font());
    const QString ascii =
        korvat::bench::write_file(QStringLiteral("ascii_%1").arg(count) + ext, QByteArray(count, 'a'));
    std::unique_ptr<CodeView> view;
    const bool txt = ext == QStringLiteral(".txt");
    const double ascii_ms =
        korvat::bench::baseline_ms(txt ? "ascii_txt" : "ascii_json", count, [&] { view = load_shown(ascii); });
    view.reset();
    const double ascii_laid_out_ms =
        korvat::bench::baseline_ms(txt ? "ascii_txt_laid_out" : "ascii_json_laid_out", count, [&] {
            view = load_shown(ascii);
            finish_layout(*view);
        });
    view.reset();
    for (auto _ : state) {
        const double ms = korvat::bench::time_ms([&] { view = load_shown(path); });
        double longest_turn = 0;
        const double laid_out_ms = ms + korvat::bench::time_ms([&] { longest_turn = finish_layout(*view); });
        state.counters["ms"] = ms;
        state.counters["ascii_ms"] = ascii_ms;
        state.counters["x_ascii"] = ms / ascii_ms;
        state.counters["laid_out_ms"] = laid_out_ms;
        state.counters["x_ascii_laid_out"] = laid_out_ms / ascii_laid_out_ms;
        state.counters["longest_turn_ms"] = longest_turn;
        state.counters["harfbuzz_ms"] = harfbuzz_ms;
        state.counters["x_harfbuzz"] = laid_out_ms / harfbuzz_ms;
        state.counters["units"] = static_cast<double>(view->editor()->document()->characterCount() - 1);
        view.reset();
    }
}
BENCHMARK(BM_CodeViewScriptLine)
    ->ArgNames({"script", "wrapped", "chars"})
    ->ArgsProduct({{CjkLine, MixedScriptsLine}, {1, 0}, {1000000, MAX_CHARS}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One paint of the one-line JSON at the character cap, scrolled to the start, the middle or the end.
void BM_CodeViewPaintScrolled(benchmark::State& state)
{
    const QString path = shape_file(MinifiedJson, korvat::bench::SIZES[3]);
    CodeView view;
    view.resize(1000, 800);
    view.show();
    view.load_text(path);
    QApplication::processEvents();
    QScrollBar* bar = view.editor()->horizontalScrollBar();
    bar->setValue(static_cast<int>(bar->maximum() * state.range(0) / 2));
    QApplication::processEvents();
    for (auto _ : state)
        view.editor()->viewport()->repaint();
}
BENCHMARK(BM_CodeViewPaintScrolled)->ArgName("half")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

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
