#pragma once
// The "table" preview handler: CSV, TSV and xlsx files in a table view.

#include <korvat/toolboxes/glimora/handlers/grenlow/table_view.h>
#include <korvat/toolboxes/glimora/handlers/view_handler.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// Loads files into table views and writes their status line. Keeps no per-file state; zoom,
/// transforms and clean-up keep the defaults (a table view has none of them).
class TablePreviewHandler : public ViewHandler<TableView> {
public:
    TablePreviewHandler();

protected:
    void load(TableView& view, const QString& file_path) override;
    /// "1,235 rows total  ·  4 columns", with "  ·  truncated for preview" for a capped read; "" before a load.
    QString status(const TableView& view) const override;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
