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

/// Inflated bytes read from the workbook part and from a relationships part; a valid workbook says
/// what the reader needs far earlier. A longer part is read up to here.
inline constexpr std::int64_t MAX_XLSX_PART_BYTES = 16 * 1024 * 1024;
/// Inflated bytes read from the styles part (bloated workbooks carry tens of thousands of styles).
inline constexpr std::int64_t MAX_XLSX_STYLES_BYTES = 64 * 1024 * 1024;
/// Inflated bytes read from the shared strings, which are read only as far as the sheet's cells
/// refer to them; a cell that refers beyond ends the rows there (cut short).
inline constexpr std::int64_t MAX_XLSX_SHARED_STRINGS_BYTES = 512 * 1024 * 1024;
/// Bytes the shared strings read so far may keep in memory (texts and their index); past it, as past
/// the bytes read.
inline constexpr std::int64_t MAX_XLSX_SHARED_STRINGS_KEPT_BYTES = 256 * 1024 * 1024;
/// Inflated bytes read from the sheet (only its prefix up to the row cap is read at all); the rows
/// end there, cut short.
inline constexpr std::int64_t MAX_XLSX_SHEET_BYTES = 1024LL * 1024 * 1024;
/// Most UTF-8 bytes of one cell's text or one shared string (Excel's own limit is 32,767 characters).
inline constexpr std::int64_t MAX_XLSX_TEXT_BYTES = 1024 * 1024;
/// Most bytes the rows of one read may keep in memory (see `TableRow::kept_bytes`). Shared strings
/// let a small sheet repeat one long text in every cell; past this budget the read ends early. It
/// holds a full table (every row the reader keeps, every column the view shows) of cells about 50
/// characters long, so only such repetition reaches it, never an ordinary wide sheet.
inline constexpr std::int64_t MAX_XLSX_KEPT_BYTES = 1024LL * 1024 * 1024;

/// The bounds of one workbook read, the constants above by default (tests and the fuzzer use small
/// ones). Every bound ends the rows early (`Workbook::cut_short`) rather than failing, so a valid
/// workbook always shows its first rows, except that the workbook and relationships parts must
/// name the active sheet within their bound.
struct XlsxBudgets {
    std::int64_t part_bytes = MAX_XLSX_PART_BYTES;
    std::int64_t styles_bytes = MAX_XLSX_STYLES_BYTES;
    std::int64_t shared_strings_bytes = MAX_XLSX_SHARED_STRINGS_BYTES;
    std::int64_t shared_strings_kept_bytes = MAX_XLSX_SHARED_STRINGS_KEPT_BYTES;
    std::int64_t sheet_bytes = MAX_XLSX_SHEET_BYTES;
    std::int64_t kept_bytes = MAX_XLSX_KEPT_BYTES;
};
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
    /// True when the rows ended early at one of the read's bounds (XlsxBudgets).
    virtual bool cut_short() const = 0;
};

/// Opens the workbook at `path` read-only, with cached formula values, on its active sheet. Throws
/// WorkbookError when the file is no workbook or its active sheet cannot give rows. The rows end early
/// at the bounds of `budgets`.
std::unique_ptr<Workbook> open_xlsx(const QString& path, const XlsxBudgets& budgets = {});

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
