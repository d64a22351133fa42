#pragma once
// The table preview: CSV, TSV and xlsx files as a read-only, sortable, filterable table.
//
// Reading (`_read_rows` and its helpers), the view (`TableView`) and the "table" handler. Delimited
// text is decoded with `_decode`, the text previews' shared decoder (file_reading/text_reading.h);
// workbooks go through the module's own streaming xlsx reader.

#include <korvat/toolboxes/glimora/handlers/grenlow/table_preview_handler.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_view.h>

#include <QLoggingCategory>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// The module's logging category: only a failure that would otherwise escape into the event loop is logged.
Q_DECLARE_LOGGING_CATEGORY(lcGrenlow)

} // namespace korvat::toolboxes::glimora::handlers::grenlow
