// Any file loads into a new Markdown view and lays out, as it is and as many copies of it (the render
// budget must bound both: slowness counts as a finding).
#include <fuzz/fuzz_support.h>

#include <korvat/toolboxes/glimora/handlers/notarel/notarel.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBrowser>
#include <QTextDocument>

using namespace korvat::toolboxes::glimora::handlers::notarel;

namespace {

void load(const QByteArray& bytes)
{
    MarkdownView view;
    view.resize(800, 600);
    view.load_markdown(korvat::fuzz::write_file(QStringLiteral("input.md"), bytes));
    view.rendered_view()->document()->documentLayout()->documentSize();
    if (view.mode() != MODE_PREVIEW)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    korvat::fuzz::ensure_application();
    const QByteArray bytes = korvat::fuzz::bytes_of(data, size);
    load(bytes);
    if (size > 0)
        load(bytes.repeated(64 * 1024 / qsizetype(size) + 1));
    return 0;
}
