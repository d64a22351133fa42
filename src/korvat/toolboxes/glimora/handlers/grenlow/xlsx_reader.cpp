/*
 * Turns the active sheet of an xlsx file into rows of text, pulled one at a time. Opening resolves
 * the package relationships, then the workbook part, then the styles and shared strings, and
 * leaves the sheet part open but unread. Each request for a row feeds the sheet to the parser in
 * chunks until a finished row is queued; the element callbacks assemble cells into a row, and the
 * type and style of each cell decide how its raw value becomes text. Row and column numbers must
 * rise, so repeated or backward ones are dropped, while skipped row numbers come out as blank
 * rows. Budgets end the rows early, whereas malformed content throws.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/xlsx_reader.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/relationships.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/shared_strings.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xml_parser.h>

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

// A throw from an element callback does not cross expat: the parser holds it and rethrows once
// expat has returned, so it reaches the caller of next_row or highest_row.
[[noreturn]] void fail(const QString& message)
{
    throw WorkbookError(message.toStdString());
}

QString to_qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Accepts the text only if the number uses all of it: "12" gives 12, while "12a", " 12", "+12", an
// empty text and a value too large for 64 bits give no value.
std::optional<std::int64_t> parse_whole(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// ---- workbook and styles ----------------------------------------------------------------------

class WorkbookHandler : public XmlHandler {
public:
    void start(std::string_view local, const XmlAttributes& attributes) override
    {
        if (local == "workbookPr") {
            const std::string_view value = attributes.value("date1904");
            // Without the attribute the value is empty, which leaves the 1900 date system in
            // force.
            date1904 = value == "1" || value == "true";
        } else if (local == "workbookView" && !_seen_view) {
            // Only the first view decides the active tab. Without an activeTab it stays 0, the
            // first sheet; an unreadable one becomes -1, which the constructor rejects.
            _seen_view = true;
            if (attributes.has("activeTab"))
                active_tab = parse_whole(attributes.value("activeTab")).value_or(-1);
        } else if (local == "sheet") {
            // An entry is added even when the id is missing, because activeTab counts sheets by
            // their position in this list.
            sheet_ids.emplace_back(attributes.namespaced("id"));
        }
    }
    void end(std::string_view) override { }
    void text(std::string_view) override { }

    bool date1904 = false;
    std::int64_t active_tab = 0;
    std::vector<std::string> sheet_ids;

private:
    bool _seen_view = false;
};

// Number formats and the cell formats (cellXfs) that use them. A styles part is read up to its budget
// and keeps at most these many entries (Excel itself allows 64,000 cell formats), so a bloated or
// hostile one costs bounded memory; cells whose format lies beyond show their plain numbers.
constexpr std::size_t MAX_NUMBER_FORMATS = 65536;
constexpr std::size_t MAX_CELL_FORMATS = 1048576;

// A cell's style number is a position in cellXfs, so the xf entries are kept in document order.
// Their formats are resolved only in kinds(), after the whole part has been read, so it does not
// matter whether numFmt elements come before or after the xf entries using them.
class StylesHandler : public XmlHandler {
public:
    void start(std::string_view local, const XmlAttributes& attributes) override
    {
        if (local == "numFmt") {
            const auto id = parse_whole(attributes.value("numFmtId"));
            if (id && std::size_t(_kinds.size()) < MAX_NUMBER_FORMATS)
                _kinds.insert(*id, format_code_kind(to_qstring(attributes.value("formatCode"))));
        } else if (local == "cellXfs") {
            // Styles parts hold xf elements in other lists too, such as cellStyleXfs. Counting
            // those would shift every position that cells refer to.
            _in_cell_xfs = true;
        } else if (local == "xf" && _in_cell_xfs && _format_ids.size() < MAX_CELL_FORMATS) {
            // An entry with a missing or unreadable format id still takes its place, with id 0, so
            // that later entries keep their positions.
            _format_ids.push_back(parse_whole(attributes.value("numFmtId")).value_or(0));
        }
    }
    void end(std::string_view local) override
    {
        if (local == "cellXfs")
            _in_cell_xfs = false;
    }
    void text(std::string_view) override { }

    std::vector<NumberKind> kinds() const
    {
        std::vector<NumberKind> out;
        out.reserve(_format_ids.size());
        for (const std::int64_t id : _format_ids) {
            // A format defined in the file wins over the built-in one with the same id.
            const auto kind = _kinds.constFind(id);
            // The clamp comes before the narrowing to int: 4294967310 would otherwise wrap to 14
            // and pass for another format, but becomes 1000 here.
            out.push_back(kind != _kinds.cend() ? *kind
                                                : builtin_number_kind(int(std::clamp<std::int64_t>(id, -1, 1000))));
        }
        return out;
    }

private:
    QHash<std::int64_t, NumberKind> _kinds;
    std::vector<std::int64_t> _format_ids;
    bool _in_cell_xfs = false;
};

// ---- the sheet --------------------------------------------------------------------------------

class XlsxWorkbook final
    : public Workbook
    , private XmlHandler {
public:
    XlsxWorkbook(const QString& path, const XlsxBudgets& budgets);

    std::optional<std::int64_t> highest_row() override
    {
        // Parses only until the dimension or the start of sheetData is seen. Rows completed in the
        // same chunk stay queued for next_row, so calling this first loses nothing.
        while (!_dimension_known && _parser->parse_chunk(*_sheet)) {
        }
        return _dimension;
    }

    bool next_row(TableRow& row) override
    {
        // One chunk may finish many rows or none, so parsing goes on until a row is queued or the
        // part ends. Rows already queued are still handed out after the parser has stopped.
        while (_rows.empty() && !_sheet_done) {
            _sheet_done = !_parser->parse_chunk(*_sheet);
            // A sheet longer than its budget ends where the budget did, with the rows read so far.
            _cut_short = _cut_short || _parser->cut();
        }
        if (_rows.empty())
            return false;
        auto& [number, next] = _rows.front();
        // Fills gaps one blank row per call, leaving the queued row in place. With rows 1 and 4
        // present, the calls after row 1 give two blank rows and then row 4.
        if (number > _emitted + 1) {
            row = TableRow();
            ++_emitted;
            return true;
        }
        row = std::move(next);
        _emitted = number;
        _rows.pop_front();
        return true;
    }

    bool cut_short() const override { return _cut_short; }

private:
    void start(std::string_view local, const XmlAttributes& attributes) override;
    void end(std::string_view local) override;
    void text(std::string_view chars) override;
    // The cell's text; no value when the shared string it refers to lies beyond the strings' budgets.
    std::optional<QString> cell_text();

    // The shared strings and the sheet entry are built from this archive. It is declared before
    // them so that it is destroyed after them.
    ZipArchive _zip;
    bool _date1904 = false;
    std::vector<NumberKind> _styles;
    std::unique_ptr<SharedStrings> _shared;
    std::unique_ptr<ZipEntry> _sheet;
    std::unique_ptr<XmlParser> _parser;

    // Sheet state.
    bool _dimension_known = false;
    // Stays empty when sheetData begins without a usable dimension before it.
    std::optional<std::int64_t> _dimension;
    bool _in_sheet_data = false;
    bool _in_row = false;
    bool _row_skipped = false;
    std::int64_t _row_number = 0;
    // Number of the last row queued, not merely seen. Skipped rows leave it alone.
    std::int64_t _last_row = 0;
    // Column of the last cell kept in the current row, 0-based; -1 before the first, so that a
    // first cell without a reference lands in column 0.
    std::int64_t _last_column = -1;
    TableRow _row;
    bool _in_cell = false;
    bool _cell_skipped = false;
    std::int64_t _column = 0;
    std::string _type;
    std::int64_t _style = -1;
    bool _has_value = false;
    bool _in_value = false;
    std::string _value;
    bool _in_inline = false;
    bool _has_inline = false;
    StringItemText _inline;
    // Running total over the whole read; it does not shrink as rows are handed out.
    std::int64_t _kept = 0;
    XlsxBudgets _budgets;
    bool _cut_short = false;
    bool _sheet_done = false;
    // Number of the last row returned by next_row, counting the blank ones.
    std::int64_t _emitted = 0;
    std::deque<std::pair<std::int64_t, TableRow>> _rows;
};

XlsxWorkbook::XlsxWorkbook(const QString& path, const XlsxBudgets& budgets)
    : _zip(path)
    , _budgets(budgets)
{
    const std::vector<Relationship> package = read_relationships(_zip, QString(), _budgets.part_bytes);
    // When no relationship names the workbook part, the customary path is tried instead.
    const Relationship* office = find_by_type(package, "/officeDocument");
    const QString workbook_part = office ? office->target : QStringLiteral("xl/workbook.xml");

    WorkbookHandler workbook;
    {
        ZipEntry entry(_zip, workbook_part, _budgets.part_bytes);
        XmlParser parser(workbook, workbook_part);
        parser.parse(entry);
    }
    _date1904 = workbook.date1904;
    const std::vector<Relationship> parts = read_relationships(_zip, workbook_part, _budgets.part_bytes);

    // This check must precede the indexing below; it also catches a workbook without sheets, where
    // even tab 0 is out of range.
    if (workbook.active_tab < 0 || workbook.active_tab >= std::int64_t(workbook.sheet_ids.size()))
        fail(QStringLiteral("The workbook has no active sheet"));
    const std::string& sheet_id = workbook.sheet_ids[std::size_t(workbook.active_tab)];
    const Relationship* sheet = nullptr;
    for (const Relationship& relationship : parts) {
        // The loop runs to the end, so the last of several relationships with the same id is used.
        if (relationship.id == sheet_id)
            sheet = &relationship;
    }
    if (!sheet)
        fail(QStringLiteral("The workbook's active sheet is missing"));
    if (ends_with(sheet->type, "/chartsheet"))
        fail(QStringLiteral("The workbook's active sheet is a chart sheet, which has no rows"));
    if (!ends_with(sheet->type, "/worksheet"))
        fail(QStringLiteral("The workbook's active sheet is not a worksheet"));

    // Styles are optional: without them every number is shown plain.
    if (const Relationship* styles = find_by_type(parts, "/styles"); styles && _zip.contains(styles->target)) {
        StylesHandler handler;
        ZipEntry entry(_zip, styles->target, _budgets.styles_bytes);
        XmlParser parser(handler, styles->target);
        parser.parse(entry);
        _styles = handler.kinds();
    }
    // Without this part _shared stays null, which is an error only once a cell refers to a shared
    // string.
    if (const Relationship* strings = find_by_type(parts, "/sharedStrings"); strings && _zip.contains(strings->target))
        _shared = std::make_unique<SharedStrings>(_zip, strings->target, _budgets.shared_strings_bytes,
                                                  _budgets.shared_strings_kept_bytes);

    _sheet = std::make_unique<ZipEntry>(_zip, sheet->target, _budgets.sheet_bytes);
    // XmlHandler is a private base, so the conversion has to happen here, inside the class, and
    // not within make_unique. The parser calls back into this object, which therefore has to stay
    // at its address.
    _parser = std::make_unique<XmlParser>(static_cast<XmlHandler&>(*this), sheet->target);
}

void XlsxWorkbook::start(std::string_view local, const XmlAttributes& attributes)
{
    // Inside a cell only v and is matter. A formula element falls through unrecorded, which is why
    // the cached value is what gets shown.
    if (_in_cell) {
        if (local == "v") {
            _in_value = true;
            _has_value = true;
        } else if (local == "is") {
            _in_inline = true;
            _has_inline = true;
        } else if (_in_inline) {
            _inline.start(local);
        }
        return;
    }
    if (local == "c" && _in_row) {
        _in_cell = true;
        if (attributes.has("r")) {
            // Only the column is taken from the reference; its row part has to be well formed but
            // is not compared with the current row.
            const auto reference = parse_cell_reference(attributes.value("r"));
            if (!reference)
                fail(QStringLiteral("The sheet has a malformed cell reference"));
            _column = reference->column;
        } else {
            _column = _last_column + 1;
        }
        // References are already bounded by parse_cell_reference, so this catches a cell without
        // one that follows column XFD.
        if (_column >= XLSX_MAX_COLUMNS)
            fail(QStringLiteral("The sheet has a cell beyond column XFD"));
        // A cell at or before the previous one of its row is ignored, like a repeated row.
        _cell_skipped = _row_skipped || _column <= _last_column;
        _type = attributes.value("t");
        _style = parse_whole(attributes.value("s")).value_or(-1);
        // State from the previous cell must go, or an empty cell would show its neighbour's value.
        _has_value = _in_value = _has_inline = _in_inline = false;
        _value.clear();
    } else if (local == "row" && _in_sheet_data) {
        _in_row = true;
        if (attributes.has("r")) {
            const auto number = parse_whole(attributes.value("r"));
            if (!number || *number < 1 || *number > XLSX_MAX_ROWS)
                fail(QStringLiteral("The sheet has a malformed row number"));
            _row_number = *number;
        } else {
            _row_number = _last_row + 1;
        }
        // Reached by a row without a number that follows row 1048576.
        if (_row_number > XLSX_MAX_ROWS)
            fail(QStringLiteral("The sheet has a row beyond row 1048576"));
        // Rows numbered 1, 2, 2, 3 keep the first row 2 and drop the second.
        _row_skipped = _row_number <= _last_row;
        _row = TableRow();
        _last_column = -1;
    } else if (local == "sheetData") {
        _in_sheet_data = true;
        // Also ends the wait in highest_row for sheets that have no dimension.
        _dimension_known = true;
    } else if (local == "dimension" && !_dimension_known) {
        _dimension_known = true;
        std::string_view ref = attributes.value("ref");
        // Takes the far corner of the range: "A1:C10" gives row 10, and a lone "B2" gives row 2. A
        // malformed reference leaves the dimension empty without failing.
        if (const auto colon = ref.find(':'); colon != std::string_view::npos)
            ref = ref.substr(colon + 1);
        if (const auto last = parse_cell_reference(ref))
            _dimension = last->row;
    }
}

void XlsxWorkbook::end(std::string_view local)
{
    if (_in_cell) {
        if (local == "v") {
            _in_value = false;
        } else if (local == "is") {
            _in_inline = false;
        } else if (_in_inline) {
            _inline.end(local);
        } else if (local == "c") {
            _in_cell = false;
            if (_cell_skipped) {
                // Discards the collected inline text, which would otherwise run into the next
                // cell's.
                _inline.take();
                return;
            }
            const std::optional<QString> cell = cell_text();
            if (!cell) {
                _cut_short = true;
                // Once stopped, the parser delivers no further callbacks, so the row being built
                // is never queued; the rows before it still are.
                _parser->stop();
                return;
            }
            const QString& text = *cell;
            // Estimates memory as two bytes per UTF-16 unit plus 8 per cell: a text of 5 units
            // counts 18. The charge comes before the cell is placed, so the one that exceeds the
            // budget is not kept.
            _kept += text.size() * qsizetype(sizeof(QChar)) + 8;
            if (_kept > _budgets.kept_bytes) {
                _cut_short = true;
                _parser->stop();
                return;
            }
            _row.place(_column, text);
            _last_column = _column;
        }
        return;
    }
    if (local == "row" && _in_row) {
        _in_row = false;
        if (!_row_skipped) {
            _row.squeeze();
            _rows.emplace_back(_row_number, std::move(_row));
            _last_row = _row_number;
        }
    } else if (local == "sheetData") {
        // Nothing after the rows matters here: the rest of the part is never inflated.
        _in_sheet_data = false;
        // This is the normal end, so _cut_short is left as it is.
        _parser->stop();
    }
}

void XlsxWorkbook::text(std::string_view chars)
{
    if (_in_value)
        append_bounded(_value, chars);
    else if (_in_inline)
        _inline.text(chars);
}

std::optional<QString> XlsxWorkbook::cell_text()
{
    if (_type == "inlineStr" && _has_inline)
        return _inline.take();
    // A cell of another type may still carry inline text; it is dropped so that it cannot reach a
    // later cell.
    _inline.take();
    // An empty <v/> holds no value, whatever the cell's type says: a missing value, not damage.
    if (!_has_value || _value.empty())
        return QString();
    const QString value = to_qstring(_value);
    if (_type == "s") {
        const auto index = integer_text(value);
        if (!index || !_shared)
            fail(QStringLiteral("A cell refers to a shared string the workbook does not have"));
        bool ok = false;
        const std::int64_t number = index->toLongLong(&ok);
        // An index too large for 64 bits is passed on as -1.
        const std::optional<QStringView> shared = _shared->at(ok ? number : -1);
        // Not an error: the empty result makes end() stop the sheet and mark the rows as cut
        // short.
        if (!shared)
            return std::nullopt;
        return shared->toString();
    }
    // Error cells show their stored text, such as "#N/A". An inlineStr cell gets here only when it
    // has a v element and no is element.
    if (_type == "str" || _type == "e" || _type == "inlineStr")
        return value;
    if (_type == "b") {
        const auto number = integer_text(value);
        if (!number)
            fail(QStringLiteral("A cell has a malformed truth value"));
        return *number == u"0" ? QStringLiteral("False") : QStringLiteral("True");
    }
    if (_type == "d")
        return iso_date_text(value).value_or(value);
    if (value.trimmed().isEmpty())
        return QString();
    // A value with a point or an exponent is a floating-point number; any other an integer, kept exact.
    const bool is_float = value.contains(u'.') || value.contains(u'e') || value.contains(u'E');
    // For an integer the 0.0 below only signals a valid number. The text itself is returned, so
    // "42" never passes through a double unless a date format needs its value.
    const std::optional<QString> integer = is_float ? std::nullopt : integer_text(value);
    const std::optional<double> number = is_float ? parse_float(value)
        : integer                                 ? std::optional<double>(0.0)
                                                  : std::nullopt;
    if (!number)
        fail(QStringLiteral("A cell has a malformed number"));
    // A missing, negative or out-of-range style counts as a plain number.
    const NumberKind kind =
        _style >= 0 && _style < std::int64_t(_styles.size()) ? _styles[std::size_t(_style)] : NumberKind::Number;
    if (kind != NumberKind::Number) {
        // When the serial number gives no date text, the cell falls back to its plain number.
        if (auto date = serial_text(integer ? *parse_float(*integer) : *number, _date1904, kind))
            return *date;
    }
    return integer ? *integer : float_repr(*number);
}

// The static is created on first use. The lambda is needed because a std::function taking only a
// path cannot supply open_xlsx's default budgets.
WorkbookReader& current_reader()
{
    static WorkbookReader reader = [](const QString& path) { return open_xlsx(path); };
    return reader;
}

} // namespace

// Reads the letters as a base-26 number with A as 1, then subtracts 1: "AB12" gives 1 * 26 + 2 =
// 28, so column 27, row 12. "XFD" gives 16384, the highest allowed. Lower case is accepted, but
// "$A$1" is not, as it does not start with a letter.
std::optional<CellReference> parse_cell_reference(std::string_view text)
{
    std::size_t pos = 0;
    std::int64_t column = 0;
    // Four letters are enough to detect excess: even "AAAA" is 18279, so the column test rejects
    // it, and the number cannot overflow on long input.
    while (pos < text.size() && pos < 4) {
        char c = text[pos];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            break;
        column = column * 26 + (c - 'A' + 1);
        ++pos;
    }
    if (pos == 0 || column > XLSX_MAX_COLUMNS)
        return std::nullopt;
    const std::string_view digits = text.substr(pos);
    // The highest row has seven digits, so longer texts are refused before parsing.
    if (digits.empty() || digits.size() > 7 || digits[0] == '0')
        return std::nullopt;
    const auto row = parse_whole(digits);
    // A sign gets past the digit checks above, so "A-5" is refused here.
    if (!row || *row < 1 || *row > XLSX_MAX_ROWS)
        return std::nullopt;
    return CellReference{column - 1, *row};
}

std::unique_ptr<Workbook> open_xlsx(const QString& path, const XlsxBudgets& budgets)
{
    return std::make_unique<XlsxWorkbook>(path, budgets);
}

WorkbookReader workbook_reader()
{
    // Returns a copy, so a caller's reader keeps working after a replacement.
    return current_reader();
}

WorkbookReader set_workbook_reader(WorkbookReader reader)
{
    // Passing the returned reader back in restores the earlier state.
    return std::exchange(current_reader(), std::move(reader));
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
