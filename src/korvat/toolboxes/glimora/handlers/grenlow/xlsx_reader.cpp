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
            date1904 = value == "1" || value == "true";
        } else if (local == "workbookView" && !m_seen_view) {
            m_seen_view = true;
            if (attributes.has("activeTab"))
                active_tab = parse_whole(attributes.value("activeTab")).value_or(-1);
        } else if (local == "sheet") {
            sheet_ids.emplace_back(attributes.namespaced("id"));
        }
    }
    void end(std::string_view) override { }
    void text(std::string_view) override { }

    bool date1904 = false;
    std::int64_t active_tab = 0;
    std::vector<std::string> sheet_ids;

private:
    bool m_seen_view = false;
};

// Number formats and the cell formats (cellXfs) that use them. A styles part is read up to its budget
// and keeps at most these many entries (Excel itself allows 64,000 cell formats), so a bloated or
// hostile one costs bounded memory; cells whose format lies beyond show their plain numbers.
constexpr std::size_t MAX_NUMBER_FORMATS = 65536;
constexpr std::size_t MAX_CELL_FORMATS = 1048576;

class StylesHandler : public XmlHandler {
public:
    void start(std::string_view local, const XmlAttributes& attributes) override
    {
        if (local == "numFmt") {
            const auto id = parse_whole(attributes.value("numFmtId"));
            if (id && std::size_t(m_kinds.size()) < MAX_NUMBER_FORMATS)
                m_kinds.insert(*id, format_code_kind(to_qstring(attributes.value("formatCode"))));
        } else if (local == "cellXfs") {
            m_in_cell_xfs = true;
        } else if (local == "xf" && m_in_cell_xfs && m_format_ids.size() < MAX_CELL_FORMATS) {
            m_format_ids.push_back(parse_whole(attributes.value("numFmtId")).value_or(0));
        }
    }
    void end(std::string_view local) override
    {
        if (local == "cellXfs")
            m_in_cell_xfs = false;
    }
    void text(std::string_view) override { }

    std::vector<NumberKind> kinds() const
    {
        std::vector<NumberKind> out;
        out.reserve(m_format_ids.size());
        for (const std::int64_t id : m_format_ids) {
            const auto kind = m_kinds.constFind(id);
            out.push_back(kind != m_kinds.cend() ? *kind
                                                 : builtin_number_kind(int(std::clamp<std::int64_t>(id, -1, 1000))));
        }
        return out;
    }

private:
    QHash<std::int64_t, NumberKind> m_kinds;
    std::vector<std::int64_t> m_format_ids;
    bool m_in_cell_xfs = false;
};

// ---- the sheet --------------------------------------------------------------------------------

class XlsxWorkbook final
    : public Workbook
    , private XmlHandler {
public:
    XlsxWorkbook(const QString& path, const XlsxBudgets& budgets);

    std::optional<std::int64_t> highest_row() override
    {
        while (!m_dimension_known && m_parser->parse_chunk(*m_sheet)) {
        }
        return m_dimension;
    }

    bool next_row(TableRow& row) override
    {
        while (m_rows.empty() && !m_sheet_done) {
            m_sheet_done = !m_parser->parse_chunk(*m_sheet);
            // A sheet longer than its budget ends where the budget did, with the rows read so far.
            m_cut_short = m_cut_short || m_parser->cut();
        }
        if (m_rows.empty())
            return false;
        auto& [number, next] = m_rows.front();
        if (number > m_emitted + 1) {
            row = TableRow();
            ++m_emitted;
            return true;
        }
        row = std::move(next);
        m_emitted = number;
        m_rows.pop_front();
        return true;
    }

    bool cut_short() const override { return m_cut_short; }

private:
    void start(std::string_view local, const XmlAttributes& attributes) override;
    void end(std::string_view local) override;
    void text(std::string_view chars) override;
    // The cell's text; no value when the shared string it refers to lies beyond the strings' budgets.
    std::optional<QString> cell_text();

    ZipArchive m_zip;
    bool m_date1904 = false;
    std::vector<NumberKind> m_styles;
    std::unique_ptr<SharedStrings> m_shared;
    std::unique_ptr<ZipEntry> m_sheet;
    std::unique_ptr<XmlParser> m_parser;

    // Sheet state.
    bool m_dimension_known = false;
    std::optional<std::int64_t> m_dimension;
    bool m_in_sheet_data = false;
    bool m_in_row = false;
    bool m_row_skipped = false;
    std::int64_t m_row_number = 0;
    std::int64_t m_last_row = 0;
    std::int64_t m_last_column = -1;
    TableRow m_row;
    bool m_in_cell = false;
    bool m_cell_skipped = false;
    std::int64_t m_column = 0;
    std::string m_type;
    std::int64_t m_style = -1;
    bool m_has_value = false;
    bool m_in_value = false;
    std::string m_value;
    bool m_in_inline = false;
    bool m_has_inline = false;
    StringItemText m_inline;
    std::int64_t m_kept = 0;
    XlsxBudgets m_budgets;
    bool m_cut_short = false;
    bool m_sheet_done = false;
    std::int64_t m_emitted = 0;
    std::deque<std::pair<std::int64_t, TableRow>> m_rows;
};

XlsxWorkbook::XlsxWorkbook(const QString& path, const XlsxBudgets& budgets)
    : m_zip(path)
    , m_budgets(budgets)
{
    const std::vector<Relationship> package = read_relationships(m_zip, QString(), m_budgets.part_bytes);
    const Relationship* office = find_by_type(package, "/officeDocument");
    const QString workbook_part = office ? office->target : QStringLiteral("xl/workbook.xml");

    WorkbookHandler workbook;
    {
        ZipEntry entry(m_zip, workbook_part, m_budgets.part_bytes);
        XmlParser parser(workbook, workbook_part);
        parser.parse(entry);
    }
    m_date1904 = workbook.date1904;
    const std::vector<Relationship> parts = read_relationships(m_zip, workbook_part, m_budgets.part_bytes);

    if (workbook.active_tab < 0 || workbook.active_tab >= std::int64_t(workbook.sheet_ids.size()))
        fail(QStringLiteral("The workbook has no active sheet"));
    const std::string& sheet_id = workbook.sheet_ids[std::size_t(workbook.active_tab)];
    const Relationship* sheet = nullptr;
    for (const Relationship& relationship : parts) {
        if (relationship.id == sheet_id)
            sheet = &relationship;
    }
    if (!sheet)
        fail(QStringLiteral("The workbook's active sheet is missing"));
    if (ends_with(sheet->type, "/chartsheet"))
        fail(QStringLiteral("The workbook's active sheet is a chart sheet, which has no rows"));
    if (!ends_with(sheet->type, "/worksheet"))
        fail(QStringLiteral("The workbook's active sheet is not a worksheet"));

    if (const Relationship* styles = find_by_type(parts, "/styles"); styles && m_zip.contains(styles->target)) {
        StylesHandler handler;
        ZipEntry entry(m_zip, styles->target, m_budgets.styles_bytes);
        XmlParser parser(handler, styles->target);
        parser.parse(entry);
        m_styles = handler.kinds();
    }
    if (const Relationship* strings = find_by_type(parts, "/sharedStrings"); strings && m_zip.contains(strings->target))
        m_shared = std::make_unique<SharedStrings>(m_zip, strings->target, m_budgets.shared_strings_bytes,
                                                   m_budgets.shared_strings_kept_bytes);

    m_sheet = std::make_unique<ZipEntry>(m_zip, sheet->target, m_budgets.sheet_bytes);
    m_parser = std::make_unique<XmlParser>(static_cast<XmlHandler&>(*this), sheet->target);
}

void XlsxWorkbook::start(std::string_view local, const XmlAttributes& attributes)
{
    if (m_in_cell) {
        if (local == "v") {
            m_in_value = true;
            m_has_value = true;
        } else if (local == "is") {
            m_in_inline = true;
            m_has_inline = true;
        } else if (m_in_inline) {
            m_inline.start(local);
        }
        return;
    }
    if (local == "c" && m_in_row) {
        m_in_cell = true;
        if (attributes.has("r")) {
            const auto reference = parse_cell_reference(attributes.value("r"));
            if (!reference)
                fail(QStringLiteral("The sheet has a malformed cell reference"));
            m_column = reference->column;
        } else {
            m_column = m_last_column + 1;
        }
        if (m_column >= XLSX_MAX_COLUMNS)
            fail(QStringLiteral("The sheet has a cell beyond column XFD"));
        // A cell at or before the previous one of its row is ignored, like a repeated row.
        m_cell_skipped = m_row_skipped || m_column <= m_last_column;
        m_type = attributes.value("t");
        m_style = parse_whole(attributes.value("s")).value_or(-1);
        m_has_value = m_in_value = m_has_inline = m_in_inline = false;
        m_value.clear();
    } else if (local == "row" && m_in_sheet_data) {
        m_in_row = true;
        if (attributes.has("r")) {
            const auto number = parse_whole(attributes.value("r"));
            if (!number || *number < 1 || *number > XLSX_MAX_ROWS)
                fail(QStringLiteral("The sheet has a malformed row number"));
            m_row_number = *number;
        } else {
            m_row_number = m_last_row + 1;
        }
        if (m_row_number > XLSX_MAX_ROWS)
            fail(QStringLiteral("The sheet has a row beyond row 1048576"));
        m_row_skipped = m_row_number <= m_last_row;
        m_row = TableRow();
        m_last_column = -1;
    } else if (local == "sheetData") {
        m_in_sheet_data = true;
        m_dimension_known = true;
    } else if (local == "dimension" && !m_dimension_known) {
        m_dimension_known = true;
        std::string_view ref = attributes.value("ref");
        if (const auto colon = ref.find(':'); colon != std::string_view::npos)
            ref = ref.substr(colon + 1);
        if (const auto last = parse_cell_reference(ref))
            m_dimension = last->row;
    }
}

void XlsxWorkbook::end(std::string_view local)
{
    if (m_in_cell) {
        if (local == "v") {
            m_in_value = false;
        } else if (local == "is") {
            m_in_inline = false;
        } else if (m_in_inline) {
            m_inline.end(local);
        } else if (local == "c") {
            m_in_cell = false;
            if (m_cell_skipped) {
                m_inline.take();
                return;
            }
            const std::optional<QString> cell = cell_text();
            if (!cell) {
                m_cut_short = true;
                m_parser->stop();
                return;
            }
            const QString& text = *cell;
            m_kept += text.size() * qsizetype(sizeof(QChar)) + 8;
            if (m_kept > m_budgets.kept_bytes) {
                m_cut_short = true;
                m_parser->stop();
                return;
            }
            m_row.place(m_column, text);
            m_last_column = m_column;
        }
        return;
    }
    if (local == "row" && m_in_row) {
        m_in_row = false;
        if (!m_row_skipped) {
            m_row.squeeze();
            m_rows.emplace_back(m_row_number, std::move(m_row));
            m_last_row = m_row_number;
        }
    } else if (local == "sheetData") {
        // Nothing after the rows matters here: the rest of the part is never inflated.
        m_in_sheet_data = false;
        m_parser->stop();
    }
}

void XlsxWorkbook::text(std::string_view chars)
{
    if (m_in_value)
        append_bounded(m_value, chars);
    else if (m_in_inline)
        m_inline.text(chars);
}

std::optional<QString> XlsxWorkbook::cell_text()
{
    if (m_type == "inlineStr" && m_has_inline)
        return m_inline.take();
    m_inline.take();
    // An empty <v/> holds no value, whatever the cell's type says: a missing value, not damage.
    if (!m_has_value || m_value.empty())
        return QString();
    const QString value = to_qstring(m_value);
    if (m_type == "s") {
        const auto index = integer_text(value);
        if (!index || !m_shared)
            fail(QStringLiteral("A cell refers to a shared string the workbook does not have"));
        bool ok = false;
        const std::int64_t number = index->toLongLong(&ok);
        const std::optional<QStringView> shared = m_shared->at(ok ? number : -1);
        if (!shared)
            return std::nullopt;
        return shared->toString();
    }
    if (m_type == "str" || m_type == "e" || m_type == "inlineStr")
        return value;
    if (m_type == "b") {
        const auto number = integer_text(value);
        if (!number)
            fail(QStringLiteral("A cell has a malformed truth value"));
        return *number == u"0" ? QStringLiteral("False") : QStringLiteral("True");
    }
    if (m_type == "d")
        return iso_date_text(value).value_or(value);
    if (value.trimmed().isEmpty())
        return QString();
    // A value with a point or an exponent is a floating-point number; any other an integer, kept exact.
    const bool is_float = value.contains(u'.') || value.contains(u'e') || value.contains(u'E');
    const std::optional<QString> integer = is_float ? std::nullopt : integer_text(value);
    const std::optional<double> number = is_float ? parse_float(value)
        : integer                                 ? std::optional<double>(0.0)
                                                  : std::nullopt;
    if (!number)
        fail(QStringLiteral("A cell has a malformed number"));
    const NumberKind kind =
        m_style >= 0 && m_style < std::int64_t(m_styles.size()) ? m_styles[std::size_t(m_style)] : NumberKind::Number;
    if (kind != NumberKind::Number) {
        if (auto date = serial_text(integer ? *parse_float(*integer) : *number, m_date1904, kind))
            return *date;
    }
    return integer ? *integer : float_repr(*number);
}

WorkbookReader& current_reader()
{
    static WorkbookReader reader = [](const QString& path) { return open_xlsx(path); };
    return reader;
}

} // namespace

std::optional<CellReference> parse_cell_reference(std::string_view text)
{
    std::size_t pos = 0;
    std::int64_t column = 0;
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
    if (digits.empty() || digits.size() > 7 || digits[0] == '0')
        return std::nullopt;
    const auto row = parse_whole(digits);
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
    return current_reader();
}

WorkbookReader set_workbook_reader(WorkbookReader reader)
{
    return std::exchange(current_reader(), std::move(reader));
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
