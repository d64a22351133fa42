/*
 * Reads a table file into rows, stopping at a row cap, and decides whether the first row is a
 * header. _read_rows picks the reader by extension: delimited text is read up to a byte cap,
 * decoded, sniffed for its delimiter and parsed, while a workbook is pulled row by row from the
 * available reader. Both paths give a TableData whose flag tells whether data was cut.
 * _split_header is a separate step on such rows and relies on _is_number to tell labels from
 * values.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>

#include <korvat/toolboxes/glimora/base.h>
#include <korvat/toolboxes/glimora/handlers/file_reading/file_reading.h>
#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/delimited_parser.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xlsx_reader.h>
#include <korvat/toolboxes/glimora/progress_sink.h>

#include <algorithm>
#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::grenlow {

// The workbook budget exists against repeated shared strings only: a full table of ordinary cells
// (40 characters each) must fit.
static_assert(MAX_XLSX_KEPT_BYTES >= std::int64_t(MAX_ROWS) * MAX_COLS * (2 * 40 + 8));

namespace {

bool is_line_boundary(char16_t c)
{
    switch (c) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case u'\x1c':
    case u'\x1d':
    case u'\x1e':
    case u'\x85':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

void report(ProgressSink* on_progress, qsizetype index)
{
    // With a step of 500 this reports rows 0, 500, 1000 and so on; a null sink turns reporting
    // off.
    if (on_progress && index % PROGRESS_STEP == 0)
        on_progress->set_value(index);
}

} // namespace

TableData _read_rows(const QString& file_path, ProgressSink* on_progress)
{
    if (last_extension(file_path) == u".xlsx")
        return _read_xlsx(file_path, on_progress);
    return _read_delimited(file_path, on_progress);
}

TableData _read_delimited(const QString& file_path, ProgressSink* on_progress)
{
    TableData data;
    QString text;
    {
        // The inner scope releases the raw bytes, up to 64 MiB, before the parser builds the rows.
        RegularFile file(file_path);
        data.truncated = file.size() > MAX_READ_BYTES;
        const QByteArray bytes = file.read_head(MAX_READ_BYTES);
        // A cut at the byte cap may split the last character; the decoder then drops that piece.
        text = _decode(bytes, data.truncated && bytes.size() == MAX_READ_BYTES);
    }

    const QChar delimiter = _sniff_delimiter(text);
    if (on_progress) {
        // Line feeds only estimate the number of records: none gives a range of 1, 1,200 gives
        // 1,200, and 80,000 gives 50,000.
        const qsizetype line_feeds = text.count(u'\n');
        on_progress->set_range(std::max<qsizetype>(1, std::min(MAX_ROWS, line_feeds)), QStringLiteral("Parsing rows…"));
    }
    DelimitedParser parser(text, delimiter);
    TableRow row;
    for (qsizetype i = 0; parser.next(row); ++i) {
        // Tested after a further record was parsed, so a file of exactly MAX_ROWS records does not
        // count as truncated; record 50,001 sets the flag and is dropped.
        if (qsizetype(data.rows.size()) >= MAX_ROWS) {
            data.truncated = true;
            break;
        }
        data.rows.push_back(std::move(row));
        report(on_progress, i);
    }
    return data;
}

TableData _read_xlsx(const QString& file_path, ProgressSink* on_progress)
{
    const WorkbookReader reader = workbook_reader();
    // No reader is registered as an empty value, which is caught here before the file is touched.
    if (!reader)
        throw std::runtime_error("The xlsx workbook reader is required to preview .xlsx files.");
    const std::unique_ptr<Workbook> workbook = reader(file_path);

    // A missing row count and a count of zero are treated alike: the range then falls back to
    // MAX_ROWS.
    const std::int64_t reported = workbook->highest_row().value_or(0);
    const std::int64_t total = reported != 0 ? reported : MAX_ROWS;
    if (on_progress)
        on_progress->set_range(std::min<std::int64_t>(std::max<std::int64_t>(total, 1), MAX_ROWS),
                               QStringLiteral("Reading rows…"));

    TableData data;
    TableRow row;
    for (qsizetype i = 0; workbook->next_row(row); ++i) {
        if (qsizetype(data.rows.size()) >= MAX_ROWS) {
            data.truncated = true;
            break;
        }
        data.rows.push_back(std::move(row));
        report(on_progress, i);
    }
    // The workbook can end its rows early for its own reasons, below the row cap, so it is asked
    // once the loop is over.
    if (workbook->cut_short())
        data.truncated = true;
    return data;
}

QChar _sniff_delimiter(QStringView text)
{
    std::array<qsizetype, DELIMITERS.size()> counts{};
    int lines = 0;
    for (qsizetype i = 0; i < text.size() && lines < 20; ++i) {
        const char16_t c = text[i].unicode();
        if (is_line_boundary(c)) {
            // CR LF counts as one line end; counted as two, the sample would shrink to 10 lines in
            // such files.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            ++lines;
            continue;
        }
        for (std::size_t k = 0; k < DELIMITERS.size(); ++k)
            counts[k] += c == DELIMITERS[k];
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < counts.size(); ++k) {
        // The strict comparison keeps the earlier candidate on a tie: 3 commas and 3 semicolons
        // give a comma.
        if (counts[k] > counts[best])
            best = k;
    }
    return QChar(counts[best] > 0 ? DELIMITERS[best] : u',');
}

HeaderSplit _split_header(std::vector<TableRow> rows)
{
    HeaderSplit split;
    // A lone row stays data, since taking it as the header would leave an empty table.
    if (rows.size() < 2) {
        split.data_rows = std::move(rows);
        return split;
    }
    const TableRow& first = rows.front();
    bool has_text = false;
    // Scanning the stored cells is enough, as empty ones cannot make a header. "Year" and "2020"
    // give a header; "1,500" and "2020" do not, because the first reads as 1500.
    for (qsizetype i = 0; i < first.stored_count() && !has_text; ++i) {
        const QStringView cell = first.stored(i).text.trimmed();
        has_text = !cell.isEmpty() && !_is_number(cell);
    }
    if (has_text) {
        // The header is moved out before the erase, which shifts the other rows down and leaves
        // the reference `first` no longer naming the header row.
        split.header = std::move(rows.front()).trimmed();
        rows.erase(rows.begin());
    }
    split.data_rows = std::move(rows);
    return split;
}

bool _is_number(QStringView text)
{
    // Text without a comma is parsed in place, which spares a string copy for the common cell.
    if (!text.contains(u','))
        return parse_float(text).has_value();
    QString without = text.toString();
    without.remove(u',');
    return parse_float(without).has_value();
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
