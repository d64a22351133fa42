// The workbook reader: value kinds, dates, the active sheet, sparse rows, caps, progress and damage.
#include <support/qt_printers.h>
#include <support/temp_files.h>

#include "recording_sink.h"
#include "row_lists.h"
#include <support/xlsx_writer.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xlsx_reader.h>

#include <gtest/gtest.h>

using namespace korvat::toolboxes::glimora::handlers::grenlow;
using korvat::test::lists;
using korvat::test::RecordingSink;
using korvat::test::WorkbookFixture;

namespace {

// Builds one row element with an explicit number. The cells go in as ready XML without escaping,
// so rows can be joined with + into a whole sheet; tests that want an unnumbered row write the
// element themselves.
QByteArray row(int number, const QByteArray& cells)
{
    return "<row r=\"" + QByteArray::number(number) + "\">" + cells + "</row>";
}

// The attributes are placed straight after the quote that closes the reference, so they must start
// with a space, as in " t=\"s\"". The value isn't escaped either.
QByteArray cell(const QByteArray& ref, const QByteArray& value, const QByteArray& attributes = {})
{
    return "<c r=\"" + ref + "\"" + attributes + "><v>" + value + "</v></c>";
}

class XlsxReading : public testing::Test {
protected:
    korvat::test::TempFiles files;

    // Tests that call this more than once under the default name expect the later workbook to take
    // the place of the earlier one; a different name keeps both files apart.
    QString write(const WorkbookFixture& spec, const QString& name = "book.xlsx")
    {
        const QString path = files.path(name);
        korvat::test::write_workbook(path, spec);
        return path;
    }
    // Takes a fixture through the file on disk and back, keeping only the texts. The truncated
    // flag is dropped here, so tests that check it call _read_rows themselves.
    std::vector<QStringList> read(const WorkbookFixture& spec) { return lists(_read_rows(write(spec)).rows); }
};

} // namespace

TEST_F(XlsxReading, ValueKindsBecomeTheirTexts)
{
    WorkbookFixture spec;
    // Item 1 joins its two runs into "rich ", keeping the trailing space and leaving out the
    // phonetic text PHON. In item 2, _x000D_ is the escape for a carriage return, so it reads as
    // "a\rb".
    spec.shared = QByteArray(
        "<si><t>plain</t></si>"
        "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r><rPh><t>PHON</t></rPh></si>"
        "<si><t>a_x000D_b</t></si>");
    spec.sheets = {
        row(1,
            cell("A1", "0", " t=\"s\"") + cell("B1", "1", " t=\"s\"") + cell("C1", "2", " t=\"s\"") +
                "<c r=\"D1\" t=\"inlineStr\"><is><t>in</t><r><t>line</t></r></is></c>") +
        row(2,
            cell("A2", "1", " t=\"b\"") + cell("B2", "0", " t=\"b\"") + cell("C2", "#DIV/0!", " t=\"e\"") +
                "<c r=\"D2\" t=\"str\"><f>A1&amp;\"x\"</f><v>plainx</v></c>") +
        row(3,
            cell("A3", "3") + cell("B3", "3.0") + cell("C3", "2.5") + cell("D3", "1E16") + cell("E3", "1e-05") +
                cell("F3", "0.30000000000000004") + cell("G3", "-007") + cell("H3", "98765432109876543210")) +
        row(4, "<c r=\"A4\"><f>1/0</f></c><c r=\"B4\" s=\"0\"/>" + cell("C4", "2024-01-15T08:30:00", " t=\"d\""))
        // An empty value element is a missing value for every cell type.
        + row(5,
              cell("A5", "", " t=\"s\"") + cell("B5", "", " t=\"b\"") + cell("C5", "") + cell("D5", "", " t=\"str\"") +
                  cell("E5", "x", " t=\"str\""))};
    // Numbers keep the kind they were written in: "3" stays whole and "3.0" keeps its decimal,
    // 1E16 is respelled as 1e+16, and -007 loses its zeros. The 20-digit integer doesn't fit in 64
    // bits, yet must come back digit for digit. A4 has a formula but no stored value, so it reads
    // as empty.
    EXPECT_EQ(read(spec),
              (std::vector<QStringList>{
                  {"plain", "rich ", "a\rb", "inline"},
                  {"True", "False", "#DIV/0!", "plainx"},
                  {"3", "3.0", "2.5", "1e+16", "1e-05", "0.30000000000000004", "-7", "98765432109876543210"},
                  {"", "", "2024-01-15 08:30:00"},
                  {"", "", "", "", "x"},
              }));
}

TEST_F(XlsxReading, DateFormatsTurnSerialsIntoDates)
{
    WorkbookFixture spec;
    // Styles: 0 General, 1 built-in date 14, 2 custom date, 3 built-in time 21, 4 elapsed [h]:mm, 5 custom number.
    spec.styles = korvat::test::styles_with(
        {{0, ""}, {14, ""}, {164, "yyyy\\-mm\\-dd"}, {21, ""}, {165, "[h]:mm"}, {166, "0.00"}});
    // The s attribute is an index into the style list above. H1 lies past the last day of year
    // 9999 and stays a number despite its date style; I1 names style 99, which the list doesn't
    // have, and is read as a plain number.
    spec.sheets = {row(1,
                       cell("A1", "45306", " s=\"1\"") + cell("B1", "45306.5", " s=\"2\"") +
                           cell("C1", "0.5", " s=\"3\"") + cell("D1", "1.5", " s=\"4\"") +
                           cell("E1", "45306", " s=\"5\"") + cell("F1", "45306", " s=\"0\"") +
                           cell("G1", "45306.0000057870", " s=\"1\"") + cell("H1", "3000000", " s=\"1\"") +
                           cell("I1", "45306", " s=\"99\""))};
    // Serial 45306.5 is half a day past 2024-01-15, hence 12:00:00, and 1.5 in an elapsed format
    // is 36 hours, shown as a day and 12 hours. In G1 the fraction 0.0000057870 times 86400 is
    // 0.4999968 seconds; the expected .500000 means times are rounded to milliseconds.
    EXPECT_EQ(read(spec),
              (std::vector<QStringList>{{"2024-01-15 00:00:00", "2024-01-15 12:00:00", "12:00:00", "1 day, 12:00:00",
                                         "45306", "45306", "2024-01-15 00:00:00.500000", "3000000", "45306"}}));
    // The 1904 date system starts 1462 days later, so 43844 names the same day as 45306 above
    // (45306 - 1462 = 43844).
    spec.date1904 = true;
    spec.sheets = {row(1, cell("A1", "43844", " s=\"1\""))};
    EXPECT_EQ(read(spec), (std::vector<QStringList>{{"2024-01-15 00:00:00"}}));
}

TEST_F(XlsxReading, SharedStringsAreFoundAmongManyTinyItems)
{
    // Empty items between texts, and references both forward and back in the string table.
    QByteArray shared;
    // Odd indexes hold "s" plus their number and even ones are empty. An empty item must still use
    // up an index, or each later reference would land on the wrong text.
    for (int i = 0; i < 100000; ++i)
        shared += i % 2 ? "<si><t>s" + QByteArray::number(i) + "</t></si>" : QByteArray("<si/>");
    WorkbookFixture spec;
    spec.shared = shared;
    // The references jump from the last item to the first, then forward to 50001 and back to 3, so
    // lookup can't depend on cells asking for strings in table order.
    spec.sheets = {row(1,
                       cell("A1", "99999", " t=\"s\"") + cell("B1", "0", " t=\"s\"") + cell("C1", "1", " t=\"s\"") +
                           cell("D1", "50001", " t=\"s\"") + cell("E1", "3", " t=\"s\""))};
    EXPECT_EQ(read(spec), (std::vector<QStringList>{{"s99999", "", "s1", "s50001", "s3"}}));
    // The last valid index is 99999, so 100000 is the first one past the table.
    spec.sheets = {row(1, cell("A1", "100000", " t=\"s\""))};
    EXPECT_THROW(_read_rows(write(spec, "beyond.xlsx")), WorkbookError);
}

TEST_F(XlsxReading, SparseCellsAndGapRowsKeepTheirPlaces)
{
    WorkbookFixture spec;
    // The middle row has no number and follows row 2, so it becomes row 3, and its cells without
    // references fill columns A and B. Rows 1 and 4 aren't in the sheet but appear as empty rows,
    // which keeps a row's position equal to its sheet row minus one.
    spec.sheets = {row(2, cell("B2", "1") + cell("D2", "2")) + "<row><c><v>3</v></c><c><v>4</v></c></row>" +
                   row(5, cell("C5", "5"))};
    EXPECT_EQ(read(spec), (std::vector<QStringList>{{}, {"", "1", "", "2"}, {"3", "4"}, {}, {"", "", "5"}}));
}

TEST_F(XlsxReading, OneCellAtColumnXfdPerRowStaysSmall)
{
    // XFD is the last column, number 16384. Filling each row out to it would make over 32 million
    // cells for 2000 stored values.
    QByteArray rows;
    for (int r = 1; r <= 2000; ++r)
        rows += row(r, cell("XFD" + QByteArray::number(r), "1"));
    WorkbookFixture spec;
    spec.sheets = {rows};
    spec.dimension = "A1:XFD2000";
    const TableData data = _read_rows(write(spec));
    ASSERT_EQ(data.rows.size(), 2000u);
    qsizetype kept = 0;
    for (const TableRow& r : data.rows) {
        EXPECT_EQ(r.size(), 16384);
        kept += r.kept_bytes();
    }
    // Allows 16 bytes per row on average while each row still reports 16384 cells, so the empty
    // cells before the value can't take storage of their own.
    EXPECT_LT(kept, 2000 * 16);
    EXPECT_EQ(data.rows[7].at(16383), "1");
}

TEST_F(XlsxReading, ReferencesBeyondTheSheetAreMalformed)
{
    // Each sheet is one step outside the grid or misspelled: column XFE follows XFD, row 1048577
    // follows the last row, and "1A" has its parts reversed. The last one has no references at
    // all, but its 16385th cell would fall past column XFD.
    for (const QByteArray& sheet :
         {row(1, cell("XFE1", "1")), row(1, cell("A1048577", "1")), row(1048577, cell("A1", "1")),
          row(1, cell("1A", "1")), QByteArray("<row r=\"1\">") + QByteArray("<c/>").repeated(16385) + "</row>"}) {
        WorkbookFixture spec;
        spec.sheets = {sheet};
        // Only the start of the sheet is printed on failure, since the last case is over 64 KB
        // long.
        EXPECT_THROW(_read_rows(write(spec)), WorkbookError) << sheet.left(60).toStdString();
    }
}

TEST_F(XlsxReading, ReadsTheActiveSheet)
{
    WorkbookFixture spec;
    spec.sheets = {row(1, cell("A1", "1")), row(1, cell("A1", "2")), row(1, cell("A1", "3"))};
    EXPECT_EQ(read(spec), (std::vector<QStringList>{{"1"}}));
    // The active tab counts from zero, so 1 selects the second sheet; a fixture that sets none
    // gets the first.
    spec.active_tab = 1;
    EXPECT_EQ(read(spec), (std::vector<QStringList>{{"2"}}));
    // With three sheets, 3 is one past the end. That is an error, not a reason to fall back to
    // another sheet.
    spec.active_tab = 3;
    EXPECT_THROW(read(spec), WorkbookError);
    spec.active_tab = 2;
    // A chart sheet has no cells to show, so making it the active one fails as well.
    spec.chart_sheets = {2};
    EXPECT_THROW(read(spec), WorkbookError);
}

TEST_F(XlsxReading, RowCapAndProgressFollowTheReportedHighestRow)
{
    struct Case {
        const char* name;
        QByteArray dimension;
        int rows;
        // The progress range expected from the dimension alone: its highest row, held to 50000, or
        // 50000 when there is none. It need not match the rows read; "A1 alone" announces 1 and
        // still reads 3.
        std::int64_t range;
        // Depends on the rows found, not on the dimension: a sheet that claims 120000 rows but
        // holds 3 isn't truncated, and exactly 50000 rows isn't either.
        bool truncated;
    };
    const std::vector<Case> cases = {
        {"no dimension", "", 3, 50000, false},
        {"A1 alone", "A1", 3, 1, false},
        {"three rows", "A1:C3", 3, 3, false},
        {"reports more than the cap", "A1:C120000", 3, 50000, false},
        {"exactly the cap", "A1:A50000", 50000, 50000, false},
        {"one row more", "", 50001, 50000, true},
    };
    for (const Case& c : cases) {
        WorkbookFixture spec;
        spec.sheets = {QByteArray("<row><c><v>1</v></c></row>").repeated(c.rows)};
        spec.dimension = c.dimension;
        RecordingSink sink;
        const TableData data = _read_rows(write(spec), &sink);
        EXPECT_EQ(qsizetype(data.rows.size()), std::min<qsizetype>(c.rows, MAX_ROWS)) << c.name;
        EXPECT_EQ(data.truncated, c.truncated) << c.name;
        EXPECT_EQ(sink.ranges, (std::vector<RecordingSink::Range>{{c.range, "Reading rows…"}})) << c.name;
        // Progress moves in steps of 500 and stops below the rows kept, so the 50001-row case
        // expects the same values as the 50000-row one.
        EXPECT_EQ(sink.values, korvat::test::multiples_below(std::min(c.rows, 50000), 500)) << c.name;
    }
}

TEST_F(XlsxReading, GapRowsCountAgainstTheCap)
{
    WorkbookFixture spec;
    // Rows 2 to 59999 are a gap. Filled in as empty rows they reach the cap at row 50000, so the
    // second stored row is never shown and the last row returned is empty.
    spec.sheets = {row(1, cell("A1", "1")) + row(60000, cell("A60000", "2"))};
    const TableData data = _read_rows(write(spec));
    EXPECT_EQ(qsizetype(data.rows.size()), MAX_ROWS);
    EXPECT_TRUE(data.truncated);
    EXPECT_TRUE(data.rows.back().empty());
}

TEST_F(XlsxReading, StopsReadingAtTheCapWithoutInflatingTheRest)
{
    // The sheet is damaged well after the cap (beyond the chunk being parsed): a reader that went on would fail.
    const QByteArray rows = QByteArray("<row><c><v>1</v></c></row>").repeated(50001 + 5000);
    WorkbookFixture spec;
    // The entity in the last row is undefined, which is an XML error as soon as a parser gets
    // there, and the sheetData and worksheet elements are never closed.
    spec.sheets = {"<?xml version=\"1.0\"?><worksheet><sheetData>" + rows + "<row><c><v>&bogus;</v></c></row>"};
    const TableData data = _read_rows(write(spec));
    EXPECT_EQ(qsizetype(data.rows.size()), MAX_ROWS);
    EXPECT_TRUE(data.truncated);
}

TEST_F(XlsxReading, DamagedOrHostileWorkbooksFail)
{
    using korvat::test::ZipParts;
    const auto good = korvat::test::workbook_parts(WorkbookFixture{});
    // Copies the good parts in order with one part's bytes swapped. A name that matches no part
    // gives back an undamaged workbook, so the names must be spelled exactly as in workbook_parts.
    const auto replaced = [&](const QString& name, const QByteArray& bytes) {
        ZipParts parts;
        for (const auto& part : good)
            parts.push_back({part.first, part.first == name ? bytes : part.second});
        return parts;
    };
    struct Case {
        const char* name;
        ZipParts parts;
    };
    // The first and last cases pick parts by position, and the last leaves out index 2, so they
    // depend on the order in which workbook_parts returns them.
    const std::vector<Case> cases = {
        {"no workbook part", {{"_rels/.rels", good[1].second}}},
        {"doctype",
         replaced("xl/workbook.xml", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><workbook/>")},
        {"malformed xml", replaced("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>")},
        {"shared string out of range",
         replaced("xl/worksheets/sheet1.xml",
                  "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>")},
        {"malformed number",
         replaced("xl/worksheets/sheet1.xml",
                  "<worksheet><sheetData><row><c><v>12abc</v></c></row></sheetData></worksheet>")},
        {"sheet part missing", {good[0], good[1], good[3], good[4]}},
    };
    for (const Case& c : cases) {
        const QString path = files.path("bad.xlsx");
        korvat::test::write_zip(path, c.parts);
        EXPECT_THROW(_read_rows(path), WorkbookError) << c.name;
    }
    // The .xlsx name alone selects the workbook reader: text under that name must fail and not be
    // read as delimited text. An empty file and a path that was never created give the same error
    // type.
    EXPECT_THROW(_read_rows(files.write("text.xlsx", "a,b\n")), WorkbookError);
    EXPECT_THROW(_read_rows(files.write("empty.xlsx", "")), WorkbookError);
    EXPECT_THROW(_read_rows(files.path("missing.xlsx")), WorkbookError);
}

TEST_F(XlsxReading, AHugeTextFailsAtItsBound)
{
    WorkbookFixture spec;
    // One byte over the limit for a single text. This bound raises an error, unlike the budgets
    // tested further down, which end the rows and mark them truncated.
    spec.sheets = {"<row><c t=\"inlineStr\"><is><t>" + QByteArray(MAX_XLSX_TEXT_BYTES + 1, 'x') +
                   "</t></is></c></row>"};
    EXPECT_THROW(_read_rows(write(spec)), WorkbookError);
}

namespace {

// A workbook that records whether it was closed, and fails where it is told to.
struct FakeWorkbook : Workbook {
    // Points at a flag owned by the test, which must outlive the workbook because the destructor
    // writes to it.
    bool* closed;
    // The number of rows delivered before the failure; -1 never matches, as next starts at 0.
    int fail_at;
    int next = 0;
    FakeWorkbook(bool* c, int f)
        : closed(c)
        , fail_at(f)
    {
    }
    ~FakeWorkbook() override { *closed = true; }
    // Zero stands for no known highest row: the test below expects the full range of 50000 for it.
    std::optional<std::int64_t> highest_row() override { return 0; }
    // Delivers rows "0", "1" and "2" with true. The fourth call also fills the row, with "3", but
    // returns false, so a caller that kept the row without checking the result would show four.
    bool next_row(TableRow& row) override
    {
        if (next == fail_at)
            throw WorkbookError("damaged");
        row = TableRow::from_list({QString::number(next++)});
        return next <= 3;
    }
    bool cut_short() const override { return false; }
};

// Installs a reader for one scope. The reader is shared by the whole process, and the destructor
// puts the old one back even when an ASSERT returns early or an exception leaves the test, so
// later tests aren't affected.
class ReaderSwap {
public:
    explicit ReaderSwap(WorkbookReader reader)
        : _previous(set_workbook_reader(std::move(reader)))
    {
    }
    ~ReaderSwap() { set_workbook_reader(_previous); }

private:
    WorkbookReader _previous;
};

// Accepts the range and fails on the first value, so the exception comes from inside the reading,
// after the workbook has been opened.
struct ThrowingSink : korvat::toolboxes::glimora::ProgressSink {
    void set_range(std::int64_t, const QString&) override { }
    void set_value(std::int64_t) override { throw std::runtime_error("sink failed"); }
};

} // namespace

TEST_F(XlsxReading, PartsLongerThanTheirBudgetsAreReadAsFarAsTheyGo)
{
    // Small budgets stand in for the real ones, which are too large for a test to fill.
    XlsxBudgets budgets;
    budgets.part_bytes = 4096;
    budgets.styles_bytes = 4096;
    budgets.shared_strings_bytes = 64 * 1024;
    budgets.sheet_bytes = 256 * 1024;
    // Captures the budgets by reference, so the changes made to them further down apply to the
    // reads that follow without another swap.
    ReaderSwap swap([&](const QString& path) { return open_xlsx(path, budgets); });

    // The workbook, its relationships and its styles carry padding past their budgets after what the
    // reader needs: the rows read as usual, and nothing is cut.
    WorkbookFixture spec;
    // The date style comes first and is followed by 12000 bytes of dxf elements, so it lies inside
    // the 4096-byte budget while the part as a whole doesn't.
    spec.styles = korvat::test::styles_with({{14, {}}}) + "<dxfs>" + QByteArray("<dxf/>").repeated(2000) + "</dxfs>";
    spec.sheets = {row(1, cell("A1", "45306", " s=\"0\""))};
    korvat::test::ZipParts parts;
    for (const auto& [name, bytes] : korvat::test::workbook_parts(spec)) {
        QByteArray padded = bytes;
        // Both replacements run on both parts, but each finds its closing tag in just one of them.
        // XML forbids "--" inside a comment, so the dashes are broken up into "- " pairs.
        if (name == "xl/workbook.xml" || name == "xl/_rels/workbook.xml.rels")
            padded.replace("</sheets>", "</sheets><!--" + QByteArray(8000, '-').replace("--", "- ") + "-->")
                .replace("</Relationships>", QByteArray(8000, ' ') + "</Relationships>");
        parts.push_back({name, padded});
    }
    korvat::test::write_zip(files.path("padded.xlsx"), parts);
    TableData data = _read_rows(files.path("padded.xlsx"));
    EXPECT_EQ(lists(data.rows), (std::vector<QStringList>{{"2024-01-15 00:00:00"}}));
    EXPECT_FALSE(data.truncated);

    // A sheet longer than its budget shows the rows before the cut, truncated.
    QByteArray rows;
    // The rows come to about 1 MB against a sheet budget of 256 KB, so the cut falls well inside
    // them.
    for (int r = 1; r <= 20000; ++r)
        rows += row(r, cell("A" + QByteArray::number(r), QByteArray::number(r)));
    spec = WorkbookFixture{};
    spec.sheets = {rows};
    data = _read_rows(write(spec, "long_sheet.xlsx"));
    EXPECT_TRUE(data.truncated);
    ASSERT_GT(data.rows.size(), 1000u);
    EXPECT_LT(data.rows.size(), 20000u);
    EXPECT_EQ(data.rows.front().to_list(), QStringList{"1"});
    // Each row holds its own number, so a last text equal to the row count shows that no row was
    // skipped and that no half-read row was kept at the cut.
    EXPECT_EQ(data.rows.back().to_list(), QStringList{QString::number(data.rows.size())});

    // Shared strings longer than their budget: the first rows show; the first cell that refers past
    // the budget ends the rows, truncated.
    spec = WorkbookFixture{};
    QByteArray shared;
    for (int i = 0; i < 20000; ++i)
        shared += "<si><t>string " + QByteArray::number(i) + "</t></si>";
    spec.shared = shared;
    // Row 4 refers to string 2, which is within the budget, but it must not appear: reading ends
    // for good at row 3 and doesn't skip over it.
    spec.sheets = {row(1, cell("A1", "0", " t=\"s\"")) + row(2, cell("A2", "1", " t=\"s\"")) +
                   row(3, cell("A3", "19999", " t=\"s\"")) + row(4, cell("A4", "2", " t=\"s\""))};
    data = _read_rows(write(spec, "long_strings.xlsx"));
    EXPECT_EQ(lists(data.rows), (std::vector<QStringList>{{"string 0"}, {"string 1"}}));
    EXPECT_TRUE(data.truncated);

    // A string beyond the end of a part read whole is still damage.
    spec.sheets = {row(1, cell("A1", "20000", " t=\"s\""))};
    budgets.shared_strings_bytes = 1 << 30;
    EXPECT_THROW(_read_rows(write(spec, "missing_string.xlsx")), WorkbookError);

    // The strings kept in memory have their own budget.
    budgets.shared_strings_kept_bytes = 64 * 1024;
    spec.sheets = {row(1, cell("A1", "0", " t=\"s\"")) + row(2, cell("A2", "19999", " t=\"s\""))};
    data = _read_rows(write(spec, "kept_strings.xlsx"));
    EXPECT_EQ(lists(data.rows), (std::vector<QStringList>{{"string 0"}}));
    EXPECT_TRUE(data.truncated);
}

TEST_F(XlsxReading, RepeatedLongSharedStringsEndTheReadAtTheBudget)
{
    // A budget of 2 MB stands in for the real one, which is too large for a test to fill.
    constexpr std::int64_t budget = 2'000'000;
    ReaderSwap swap([](const QString& path) {
        XlsxBudgets budgets;
        budgets.kept_bytes = budget;
        return open_xlsx(path, budgets);
    });
    WorkbookFixture spec;
    // The x's take two bytes each as UTF-16 in a QString, so 50000 of them make the 100 KB per
    // cell counted below. Each cell must count in full although all of them name the same string;
    // counted once, the text would never reach the budget.
    spec.shared = "<si><t>" + QByteArray(50'000, 'x') + "</t></si>";
    // 600 cells of 100 KB each in memory exceed the budget long before the sheet ends.
    spec.sheets = {QByteArray("<row>" + QByteArray("<c t=\"s\"><v>0</v></c>").repeated(10) + "</row>").repeated(60)};
    const TableData data = _read_rows(write(spec));
    EXPECT_TRUE(data.truncated);
    EXPECT_LT(qsizetype(data.rows.size()), 60);
    EXPECT_GT(data.rows.size(), 0u);
    qsizetype kept = 0;
    for (const TableRow& r : data.rows)
        kept += r.kept_bytes();
    // The budget is a ceiling on what is returned: the row that would exceed it is left out, not
    // added before stopping.
    EXPECT_LE(kept, budget);
}

TEST_F(XlsxReading, TheWorkbookIsClosedInEveryOutcome)
{
    // The file can be empty because the fake reader ignores the path; the .xlsx name is what sends
    // the read to it.
    const QString path = files.write("fake.xlsx", "");
    // No failure, failure before the first row, and failure after two rows have been delivered.
    for (int fail_at : {-1, 0, 2}) {
        bool closed = false;
        ReaderSwap swap([&](const QString&) { return std::make_unique<FakeWorkbook>(&closed, fail_at); });
        if (fail_at < 0) {
            RecordingSink sink;
            EXPECT_EQ(_read_rows(path, &sink).rows.size(), 3u);
            EXPECT_EQ(sink.ranges, (std::vector<RecordingSink::Range>{{50000, "Reading rows…"}}));
        } else {
            EXPECT_THROW(_read_rows(path), WorkbookError);
        }
        // Checked while the swap is still in place, so the workbook must have been destroyed by
        // the time _read_rows returned or threw.
        EXPECT_TRUE(closed) << fail_at;
    }
    bool closed = false;
    ReaderSwap swap([&](const QString&) { return std::make_unique<FakeWorkbook>(&closed, -1); });
    ThrowingSink sink;
    // An exception from the sink passes through with its own type, and the workbook is closed on
    // that path too.
    EXPECT_THROW(_read_rows(path, &sink), std::runtime_error);
    EXPECT_TRUE(closed);
}

TEST_F(XlsxReading, AMissingReaderIsARunTimeErrorNamingIt)
{
    // A default-made WorkbookReader holds nothing to call, which stands for a build without the
    // reader.
    ReaderSwap swap(WorkbookReader{});
    // Caught by hand and not with EXPECT_THROW, because the exact message is part of what is
    // checked.
    try {
        _read_rows(write(WorkbookFixture{}));
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The xlsx workbook reader is required to preview .xlsx files.");
    }
    // Delimited text reads without it.
    EXPECT_EQ(_read_rows(files.write("a.csv", "x\n")).rows.size(), 1u);
}

TEST(CellReference, ParsesColumnsAndRows)
{
    EXPECT_EQ(parse_cell_reference("A1")->column, 0);
    // Columns count from zero and rows from one. XFD is 24*676 + 6*26 + 4 = 16384, so its index is
    // 16383.
    EXPECT_EQ(parse_cell_reference("XFD1048576")->column, 16383);
    EXPECT_EQ(parse_cell_reference("AA10")->row, 10);
    // Besides missing or reversed parts, this covers row 0, a leading zero, a sign, letters after
    // the row, and the first column and row past the limits.
    for (const char* bad : {"", "A", "1", "A0", "A01", "XFE1", "A1048577", "AAAA1", "A1B", "A-1"})
        EXPECT_FALSE(parse_cell_reference(bad).has_value()) << bad;
}
