// Any text made into long lines (copies of it, its own line breaks kept) and shown in a code view
// that colours it and in one that wraps it (laid out in slices), painted at the start, scrolled to the
// middle and to the end, with a selection across the text, and painted again once laid out: the
// editor's own painting of long lines meets every character, tab, surrogate and direction the input
// holds.
#include <fuzz/fuzz_support.h>

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/source_editor.h>

#include <QCoreApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>

using namespace korvat::toolboxes::glimora::handlers::scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    korvat::fuzz::ensure_application();
    static QTemporaryDir folder;
    const QString text = korvat::fuzz::repeated_to(korvat::fuzz::text_of(data, size), 3 * MIN_LONG_LINE);
    for (const char* name : {"input.json", "input.txt"}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(text.toUtf8());
        file.close();

        // Narrow enough that the wrapped line is laid out in slices: painted and moved through while
        // only its start is laid out.
        CodeView view;
        view.resize(120, 300);
        view.show();
        view.load_text(path);
        auto* editor = static_cast<SourceEditor*>(view.editor());
        editor->viewport()->grab();
        QCoreApplication::processEvents();
        QTextCursor selection(editor->document());
        selection.setPosition(editor->document()->characterCount() / 3);
        selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        editor->setTextCursor(selection);
        QScrollBar* bar = editor->horizontalScrollBar();
        for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
            bar->setValue(value);
            editor->viewport()->grab();
        }
        for (int turns = 0; editor->laying_out() && turns < 1000; ++turns)
            QCoreApplication::processEvents();
        editor->viewport()->grab();
    }
    return 0;
}
