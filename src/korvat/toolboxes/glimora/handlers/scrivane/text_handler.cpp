/*
 * Serves the text and code preview and its status line. The handler registers a fixed list of file
 * extensions, hands loading to the CodeView and keeps no state of its own: the status is built
 * anew from what the view reports, so it is empty until the view has a file path.
 */
#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

#include <array>
#include <charconv>

namespace korvat::toolboxes::glimora::handlers::scrivane {

Q_LOGGING_CATEGORY(lcScrivane, "korvat.toolboxes.glimora.handlers.scrivane")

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

QString _human_size(std::int64_t num)
{
    if (num < 1024)
        return QString::number(num) + QStringLiteral(" B");
    static constexpr std::array<const char*, 3> units = {"KB", "MB", "GB"};
    double value = static_cast<double>(num) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // to_chars rounds the exact binary value correctly, ties to even (1.25 -> "1.2"); Qt's number
    // formatting would round such ties up.
    char buffer[64];
    // The largest 64-bit count is about 8.6 billion GB, so 64 characters are enough and the error
    // code can be ignored. to_chars writes no terminating zero, hence the explicit length below.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    Q_UNUSED(ec);
    return QString::fromLatin1(buffer, end - buffer) + u' ' + QLatin1String(units[unit]);
}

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
