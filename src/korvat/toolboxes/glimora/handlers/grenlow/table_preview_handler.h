#pragma once
// The "table" preview handler: CSV, TSV and xlsx files in a table view.

#include <korvat/toolboxes/glimora/base.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// Creates table views, loads files into them and writes their status line. Keeps no per-file state;
/// zoom, transforms and clean-up are the base's (a table view has none of them).
class TablePreviewHandler : public BasePreviewHandler {
public:
    TablePreviewHandler();
    QWidget* create_widget(QWidget* parent = nullptr) override;
    void load_file(QWidget* widget, const QString& file_path) override;
    /// "1,235 rows total  ·  4 columns", with "  ·  truncated for preview" for a capped read; "" before a load.
    QString status_text(QWidget* widget) override;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
