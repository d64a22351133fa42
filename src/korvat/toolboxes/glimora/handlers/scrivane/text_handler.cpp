#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::scrivane {

namespace {

QStringList text_extensions()
{
    return {
        ".txt", ".log", ".rst", ".ini", ".cfg", ".conf", ".toml", ".json", ".xml", ".yaml", ".yml",
        ".ipynb", ".py", ".pyw", ".pyi", ".c", ".h", ".cpp", ".cc", ".cxx", ".hpp", ".java", ".js",
        ".mjs", ".cjs", ".jsx", ".ts", ".tsx", ".m", ".r", ".sh", ".bash", ".zsh", ".jl", ".tex",
        ".css", ".html", ".htm", ".sql", ".bat", ".ps1",
    };
}

CodeView* code_view(QWidget* widget)
{
    auto* view = qobject_cast<CodeView*>(widget);
    if (!view)
        throw std::invalid_argument("the widget is not a code view");
    return view;
}

} // namespace

TextPreviewHandler::TextPreviewHandler()
    : BasePreviewHandler(QStringLiteral("text"), QStringLiteral("Text / Code"), text_extensions())
{
}

QWidget* TextPreviewHandler::create_widget(QWidget* parent)
{
    return new CodeView(parent);
}

void TextPreviewHandler::load_file(QWidget* widget, const QString& file_path)
{
    code_view(widget)->load_text(file_path);
}

QString TextPreviewHandler::status_text(QWidget* widget)
{
    const auto* view = qobject_cast<const CodeView*>(widget);
    if (!view)
        return {};
    const CodeViewInfo info = view->info();
    if (info.file_path.isEmpty())
        return {};
    QStringList parts = {QString::number(info.line_count) + QStringLiteral(" lines"), _human_size(info.bytes)};
    if (info.truncated)
        parts << QStringLiteral("truncated for preview");
    return parts.join(QStringLiteral("  ·  "));
}

} // namespace korvat::toolboxes::glimora::handlers::scrivane
