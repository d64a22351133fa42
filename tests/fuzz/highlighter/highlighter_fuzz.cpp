// Any text, coloured with every language's rules, as lines and as one long line made of many copies
// of it (a rule that rescans a line shows as a timeout there).
#include <fuzz/fuzz_support.h>

#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>

#include <QTextDocument>

using namespace korvat::toolboxes::glimora::handlers::tintaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    korvat::fuzz::ensure_application();
    const QString text = korvat::fuzz::text_of(data, size);
    QString line = korvat::fuzz::repeated_to(text, 32 * 1024);
    line.replace(u'\n', u' ');
    for (const QString& content : {text, line}) {
        QTextDocument document;
        document.setPlainText(content);
        CodeHighlighter highlighter(&document);
        for (const auto& [key, profile] : LANGUAGES())
            highlighter.set_language(key);
        highlighter.set_language(QString());
    }
    return 0;
}
