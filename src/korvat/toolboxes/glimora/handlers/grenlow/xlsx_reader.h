#pragma once
// The workbook reader: the active sheet of an xlsx file, row by row, read-only.

#include <korvat/toolboxes/glimora/handlers/grenlow/table_row.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// Inflated bytes a package part other than a sheet or the shared strings may have.
inline constexpr std::int64_t MAX_XLSX_PART_BYTES = 16 * 1024 * 1024;
/// Inflated bytes of the shared-strings part that may be read.
inline constexpr std::int64_t MAX_XLSX_SHARED_STRINGS_BYTES = 256 * 1024 * 1024;
/// Inflated bytes of a sheet that may be read (only its prefix up to the row cap is read at all).
inline constexpr std::int64_t MAX_XLSX_SHEET_BYTES = 1024LL * 1024 * 1024;
/// Most UTF-8 bytes of one cell's text or one shared string (Excel's own limit is 32,767 characters).
inline constexpr std::int64_t MAX_XLSX_TEXT_BYTES = 1024 * 1024;
/// Most bytes the rows of one read may keep in memory (see `TableRow::kept_bytes`). Shared strings
/// let a small sheet repeat one long text in every cell; past this budget the read ends early. It
/// holds a full table (every row the reader keeps, every column the view shows) of cells about 50
/// characters long, so only such repetition reaches it, never an ordinary wide sheet.
inline constexpr std::int64_t MAX_XLSX_KEPT_BYTES = 1024LL * 1024 * 1024;
/// The sheet's bounds: columns A to XFD, rows 1 to 1,048,576. References beyond them are malformed.
inline constexpr std::int64_t XLSX_MAX_COLUMNS = 16384;
inline constexpr std::int64_t XLSX_MAX_ROWS = 1048576;

/// An open workbook, reading its active sheet; closed by the destructor.
class Workbook {
public:
    virtual ~Workbook() = default;
    /// The highest row number the sheet reports (its dimension), if any.
    virtual std::optional<std::int64_t> highest_row() = 0;
    /// Replaces `row` with the sheet's next row, each value as text; false after the last row.
    /// Rows missing between two present ones come back as rows without cells; a row's length runs
    /// to its last present cell, with empty texts in its gaps. Throws WorkbookError for damage.
    virtual bool next_row(TableRow& row) = 0;
    /// True when the rows ended early because their texts reached the budget (MAX_XLSX_KEPT_BYTES).
    virtual bool cut_short() const = 0;
};

/// Opens the workbook at `path` read-only, with cached formula values, on its active sheet. Throws
/// WorkbookError when the file is no workbook or its active sheet cannot give rows. The rows end early
/// once their texts would take more than `kept_budget` bytes.
std::unique_ptr<Workbook> open_xlsx(const QString& path, std::int64_t kept_budget = MAX_XLSX_KEPT_BYTES);

/// A way of opening workbooks; empty when no workbook reader is available.
using WorkbookReader = std::function<std::unique_ptr<Workbook>(const QString& path)>;
/// The workbook reader in use (by default `open_xlsx`).
WorkbookReader workbook_reader();
/// Replaces the workbook reader (tests use it to stand in a fake or none); returns the previous one.
WorkbookReader set_workbook_reader(WorkbookReader reader);

/// Column and row numbers (0-based column, 1-based row) of a reference such as "C5"; no value for a
/// malformed reference or one beyond XFD or row 1,048,576.
struct CellReference {
    std::int64_t column;
    std::int64_t row;
};
std::optional<CellReference> parse_cell_reference(std::string_view text);

} // namespace korvat::toolboxes::glimora::handlers::grenlow
