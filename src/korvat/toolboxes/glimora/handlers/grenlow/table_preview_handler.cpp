/*
 * Connects table files to the table view: it registers the "table" handler for four extensions,
 * hands loading to the view, and builds the status line from what the view reports.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/table_preview_handler.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

TablePreviewHandler::TablePreviewHandler()
    : ViewHandler(QStringLiteral("table"), QStringLiteral("Table"),
                  {QStringLiteral(".csv"), QStringLiteral(".tsv"), QStringLiteral(".tab"), QStringLiteral(".xlsx")})
{
}

void TablePreviewHandler::load(TableView& view, const QString& file_path)
{
    view.load_table(file_path);
}

QString TablePreviewHandler::status(const TableView& view) const
{
    const TableViewInfo info = view.info();
    // An empty path means there is no loaded file to describe, so the status stays blank.
    if (info.file_path.isEmpty())
        return {};
    QStringList parts = {group_digits(info.total_rows) + QStringLiteral(" rows total"),
                         QString::number(info.columns) + QStringLiteral(" columns")};
    if (info.truncated)
        parts << QStringLiteral("truncated for preview");
    return parts.join(QStringLiteral("  ·  "));
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
