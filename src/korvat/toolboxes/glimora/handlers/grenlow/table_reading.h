#pragma once
// Reading a table file into capped rows of text: delimited text and xlsx workbooks.

#include <korvat/toolboxes/glimora/handlers/grenlow/table_row.h>

#include <QChar>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvat::toolboxes::glimora {
class ProgressSink;
} // namespace korvat::toolboxes::glimora

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// Most rows one read keeps (a header row among them); also sets the progress step.
inline constexpr qsizetype MAX_ROWS = 50000;
/// Most columns the table view shows.
inline constexpr int MAX_COLS = 200;
/// Most bytes read from a delimited file (64 MiB).
inline constexpr std::int64_t MAX_READ_BYTES = 67108864;
/// File size above which the table view loads under the loading dialog (8 MiB).
inline constexpr std::int64_t TABLE_PROGRESS_BYTES = 8388608;
/// Candidate delimiters in tie-break order.
inline constexpr std::array<char16_t, 4> DELIMITERS = {u',', u';', u'\t', u'|'};
/// Rows between two progress reports: max(1, MAX_ROWS / 100).
inline constexpr qsizetype PROGRESS_STEP = MAX_ROWS / 100 > 1 ? MAX_ROWS / 100 : 1;

/// What a read gives: the rows in file order, and whether a cap cut the data.
struct TableData {
    std::vector<TableRow> rows;
    bool truncated = false;
};

/// The rows after the header, and the header (its cells trimmed) when the first row is taken as one.
struct HeaderSplit {
    std::vector<TableRow> data_rows;
    std::optional<TableRow> header;
};

/// Reads a table file: names ending in ".xlsx" (any letter case) through the workbook reader, all
/// others as delimited text. `on_progress` (may be nullptr) gets the readers' progress calls.
TableData _read_rows(const QString& file_path, ProgressSink* on_progress = nullptr);

/// Reads at most MAX_READ_BYTES of a delimited file (truncated when the file is larger), decodes them,
/// sniffs the delimiter and keeps at most MAX_ROWS records (truncated when one more exists).
/// Progress: set_range(max(1, min(MAX_ROWS, line feeds)), "Parsing rows…"), then set_value(i) for
/// every record i that is a multiple of PROGRESS_STEP. Throws handlers::OsError when the file cannot
/// be queried, opened or read, or is no regular file.
TableData _read_delimited(const QString& file_path, ProgressSink* on_progress = nullptr);

/// Reads the active sheet of an xlsx workbook, at most MAX_ROWS rows. Progress: set_range(min(max(total,
/// 1), MAX_ROWS), "Reading rows…") with the sheet's reported highest row as total (MAX_ROWS when it
/// reports none or zero), then set_value(i) as for delimited text. Throws std::runtime_error when no
/// workbook reader is available, WorkbookError for files it cannot read. The workbook is closed in
/// every outcome.
TableData _read_xlsx(const QString& file_path, ProgressSink* on_progress = nullptr);

/// The candidate delimiter that occurs most often in the first 20 lines (any Unicode line boundary
/// ends a line; quotes are not looked at); ties go to the earlier candidate; "," when none occurs.
QChar _sniff_delimiter(QStringView text);

/// Takes the first row as the header when there are at least two rows and some cell of the first row,
/// trimmed, is neither empty nor a number.
HeaderSplit _split_header(std::vector<TableRow> rows);

/// Whether `text`, with every comma removed, is a floating-point literal (see `parse_float`).
bool _is_number(QStringView text);

} // namespace korvat::toolboxes::glimora::handlers::grenlow
