#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

namespace korvat::toolboxes::glimora::handlers::scrivane {

namespace {

QStringList text_extensions()
{
    return {
        ".txt",   ".log", ".rst", ".ini",  ".cfg", ".conf", ".toml", ".json", ".xml", ".yaml", ".yml",
        ".ipynb", ".py",  ".pyw", ".pyi",  ".c",   ".h",    ".cpp",  ".cc",   ".cxx", ".hpp",  ".java",
        ".js",    ".mjs", ".cjs", ".jsx",  ".ts",  ".tsx",  ".m",    ".r",    ".sh",  ".bash", ".zsh",
        ".jl",    ".tex", ".css", ".html", ".htm", ".sql",  ".bat",  ".ps1",
    };
}

} // namespace

TextPreviewHandler::TextPreviewHandler()
    : ViewHandler(QStringLiteral("text"), QStringLiteral("Text / Code"), text_extensions())
{
}

void TextPreviewHandler::load(CodeView& view, const QString& file_path)
{
    view.load_text(file_path);
}

QString TextPreviewHandler::status(const CodeView& view) const
{
    const CodeViewInfo info = view.info();
    if (info.file_path.isEmpty())
        return {};
    QStringList parts = {QString::number(info.line_count) + QStringLiteral(" lines"), _human_size(info.bytes)};
    if (info.truncated)
        parts << QStringLiteral("truncated for preview");
    return parts.join(QStringLiteral("  ·  "));
}

} // namespace korvat::toolboxes::glimora::handlers::scrivane
