/*
 * Connects the Markdown view to the handler framework: it names the file suffixes, passes a file
 * on to the view and builds the status line from what the view reports.
 */
#include "markdown_parts.h"

#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>

#include <QLocale>

namespace korvat::toolboxes::glimora::handlers::notarel {

QString thousands(std::int64_t value)
{
    // The C locale groups by "," in threes; it only needs to be told not to omit the separator.
    static const QLocale grouped = [] {
        QLocale locale = QLocale::c();
        locale.setNumberOptions(QLocale::DefaultNumberOptions);
        return locale;
    }();
    return grouped.toString(static_cast<qlonglong>(value));
}

MarkdownPreviewHandler::MarkdownPreviewHandler()
    : ViewHandler(
          QStringLiteral("markdown"), QStringLiteral("Markdown"),
          {QStringLiteral(".md"), QStringLiteral(".markdown"), QStringLiteral(".mdown"), QStringLiteral(".mkd")})
{
}

void MarkdownPreviewHandler::load(MarkdownView& view, const QString& file_path)
{
    view.load_markdown(file_path);
}

QString MarkdownPreviewHandler::status(const MarkdownView& view) const
{
    const MarkdownViewInfo info = view.info();
    if (info.file_path.isEmpty())
        return {};
    // The characters are those held by the source view, the bytes the size of the whole file on
    // disk, so for a file cut by the reader the two describe different amounts of text.
    QStringList parts = {thousands(info.chars) + QStringLiteral(" chars"),
                         thousands(file_size_or_zero(info.file_path)) + QStringLiteral(" bytes")};
    // Either cut sets the same mark, so it can appear while the source view holds the whole text.
    if (info.truncated || info.render_cut)
        parts << QStringLiteral("truncated for preview");
    return parts.join(QStringLiteral("  ·  "));
}

} // namespace korvat::toolboxes::glimora::handlers::notarel
