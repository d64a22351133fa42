#include <korvat/toolboxes/glimora/handlers/grenlow/table_preview_handler.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/table_view.h>

#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::grenlow {

TablePreviewHandler::TablePreviewHandler()
    : BasePreviewHandler(QStringLiteral("table"), QStringLiteral("Table"),
                         {QStringLiteral(".csv"), QStringLiteral(".tsv"), QStringLiteral(".tab"), QStringLiteral(".xlsx")})
{
}

QWidget* TablePreviewHandler::create_widget(QWidget* parent)
{
    return new TableView(parent);
}

void TablePreviewHandler::load_file(QWidget* widget, const QString& file_path)
{
    auto* view = qobject_cast<TableView*>(widget);
    if (!view)
        throw std::invalid_argument("the widget is not a table view");
    view->load_table(file_path);
}

QString TablePreviewHandler::status_text(QWidget* widget)
{
    const auto* view = qobject_cast<const TableView*>(widget);
    if (!view)
        return {};
    const TableViewInfo info = view->info();
    if (info.file_path.isEmpty())
        return {};
    QStringList parts = {group_digits(info.total_rows) + QStringLiteral(" rows total"),
                         QString::number(info.columns) + QStringLiteral(" columns")};
    if (info.truncated)
        parts << QStringLiteral("truncated for preview");
    return parts.join(QStringLiteral("  ·  "));
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
