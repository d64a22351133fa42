// _decode on large buffers for each encoding that wins, and the worst case where every strict
// attempt scans the whole buffer and fails at its very end; the file reader on a huge sparse file.
#include "fixtures.h"

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

#include <QStringEncoder>

#include <benchmark/benchmark.h>

using namespace korvat::toolboxes::glimora::handlers::scrivane;
using korvat::bench::repeat_to;

namespace {

enum Input { Ascii, Utf8Cjk, Utf16Marked, Utf16Unmarked, Gb18030, Latin1, WorstCase };

QByteArray make_input(Input input, qsizetype size)
{
    const QString prose = QStringLiteral("The quick brown fox jumps over the lazy dog. ");
    const QString cjk = QStringLiteral("中文文本的预览与编码测试。");
    switch (input) {
    case Ascii:
        return repeat_to(prose.toUtf8(), size);
    case Utf8Cjk:
        return repeat_to(cjk.toUtf8(), size - size % 3);
    case Utf16Marked: {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        return "\xFF\xFE" + repeat_to(encoder(cjk), size - 2 - size % 2);
    }
    case Utf16Unmarked: {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        return repeat_to(encoder(QStringLiteral("Grüße aus Köln. ")), size - size % 2);
    }
    case Gb18030: {
        QStringEncoder encoder("GB18030");
        return repeat_to(encoder(cjk), size - size % 2);
    }
    case Latin1:
        return repeat_to(QStringLiteral("Caf\u00E9 cr\u00E8me br\u00FBl\u00E9e. ").toLatin1(), size);
    case WorstCase:
        // Valid UTF-8, NUL-dominated little-endian UTF-16 and valid GB 18030 up to the last two bytes,
        // which end UTF-8 and GB 18030 in a truncated sequence and UTF-16 in a lone surrogate.
        return repeat_to(QByteArray("a\0", 2), size - 2) + QByteArray("\x00\xD8", 2);
    }
    return {};
}

void BM_Decode(benchmark::State& state)
{
    const QByteArray data = make_input(static_cast<Input>(state.range(0)), state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(_decode(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}

void decode_arguments(benchmark::internal::Benchmark* bench)
{
    for (int input = Ascii; input <= WorstCase; ++input) {
        for (qsizetype size : {8LL << 20, 64LL << 20})
            bench->Args({input, size});
    }
}

BENCHMARK(BM_Decode)->Apply(decode_arguments)->ArgNames({"input", "bytes"})->Unit(benchmark::kMillisecond);

// Baseline for the decoder: Qt's own UTF-8 conversion of the same ASCII buffer, no validation.
void BM_QtFromUtf8Baseline(benchmark::State& state)
{
    const QByteArray data = make_input(Ascii, state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(QString::fromUtf8(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_QtFromUtf8Baseline)->Arg(8 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_ReadHugeSparseFile(benchmark::State& state)
{
    const QString path = korvat::bench::write_file(QStringLiteral("huge.txt"), {});
    QFile::resize(path, 10LL << 30);
    for (auto _ : state)
        benchmark::DoNotOptimize(_read_text_preview(path));
    QFile::remove(path);
}
BENCHMARK(BM_ReadHugeSparseFile)->Unit(benchmark::kMillisecond);

} // namespace
