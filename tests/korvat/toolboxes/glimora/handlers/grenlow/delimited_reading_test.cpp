// Delimited text: the dialect, the delimiter sniffer, the caps and the progress calls.
#include <support/qt_printers.h>
#include <support/temp_files.h>

#include "recording_sink.h"
#include "row_lists.h"

#include <korvat/toolboxes/glimora/handlers/file_reading/file_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/delimited_parser.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <gtest/gtest.h>

using namespace korvat::toolboxes::glimora::handlers::grenlow;
using korvat::test::lists;
using korvat::test::RecordingSink;
using korvat::test::TempFiles;

namespace {

// Collects the records until next reports the end. One row object serves the whole loop, so its
// fields are copied out before the next call fills it again.
std::vector<QStringList> parse(const QString& text, QChar delimiter = u',')
{
    DelimitedParser parser(text, delimiter);
    std::vector<QStringList> records;
    TableRow row;
    while (parser.next(row))
        records.push_back(row.to_list());
    return records;
}

} // namespace

TEST(DelimitedParser, FollowsTheCommonDialect)
{
    struct Case {
        const char* name;
        QString text;
        std::vector<QStringList> records;
    };
    // An empty line and an empty field are told apart: a blank line gives a record with no fields,
    // while a line holding just two quotes gives one field that is empty. Quotes have a meaning
    // only at the start of a field; further in they are ordinary text.
    const std::vector<Case> cases = {
        {"plain", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"final line feed adds no record", "a,b\n", {{"a", "b"}}},
        {"crlf ends a record", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        {"bare cr ends a record", "a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
        {"cr cr lf is one line end", "a\r\r\nb", {{"a"}, {"b"}}},
        {"empty line is a record without fields", "a\n\nb\n\r\nc", {{"a"}, {}, {"b"}, {}, {"c"}}},
        {"trailing delimiter gives an empty field", "a,\n,", {{"a", ""}, {"", ""}}},
        {"spaces stay", " a , b ", {{" a ", " b "}}},
        {"quoted delimiter and line breaks kept", "\"a,b\",\"x\r\ny\nz\"\nq", {{"a,b", "x\r\ny\nz"}, {"q"}}},
        {"doubled quote stands for one", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
        {"empty quoted field", "\"\"\n", {{""}}},
        {"quote inside an unquoted field is literal", "ab\"c\",d", {{"ab\"c\"", "d"}}},
        {"text after a closing quote joins the field", "\"ab\"cd,e", {{"abcd", "e"}}},
        {"open quote runs to the end", "a,\"bc\nd", {{"a", "bc\nd"}}},
        {"no escape character", "a\\,b", {{"a\\", "b"}}},
        {"nul accepted", QString("a") + QChar(0) + ",b", {{QString("a") + QChar(0), "b"}}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text), c.records) << c.name;
    // With the tab as delimiter a semicolon is plain text, so "b;c" stays one field.
    EXPECT_EQ(parse("a\tb;c\n", u'\t'), (std::vector<QStringList>{{"a", "b;c"}}));
}

TEST(SniffDelimiter, CountsCandidatesInTheFirstTwentyLines)
{
    struct Case {
        const char* name;
        QString text;
        QChar expected;
    };
    // Twenty complete lines without a candidate fill the sample, so whatever follows them must not
    // count.
    const QString twenty_lines = QString("x\n").repeated(20);
    const std::vector<Case> cases = {
        {"tie goes to the comma", "a;b,c", u','},
        {"semicolons", "a;b;c\nd;e,f", u';'},
        {"tabs", "a\tb\tc", u'\t'},
        {"bars", "a|b", u'|'},
        {"none gives a comma", "abc\ndef", u','},
        {"empty gives a comma", "", u','},
        {"quoted delimiters count too", "\"a;b;c\",d", u';'},
        {"21st line after line feeds is not sampled", twenty_lines + "a;b;c", u','},
        {"crlf is one boundary", QString("x\r\n").repeated(19) + "a;b", u';'},
        {"vertical tab, form feed and U+2028 end lines",
         QString("x\v").repeated(10) + QString("x\f").repeated(5) + QString("x\u2028").repeated(5) + "a;b", u','},
        {"U+001C to U+001E and U+0085 end lines",
         QString("x\x1c").repeated(5) + QString("x\x1d").repeated(5) + QString("x\x1e").repeated(5) +
             QString("x\u0085").repeated(4) + "a;b;c\nd|e",
         u';'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_sniff_delimiter(c.text), c.expected) << c.name;
}

class DelimitedReading : public testing::Test {
protected:
    TempFiles files;
};

TEST_F(DelimitedReading, TsvWithMoreCommasThanTabsSplitsAtCommas)
{
    // Four commas stand against two tabs. The counts decide and not the .tsv extension, so the
    // tabs stay inside the fields.
    const QString path = files.write("data.tsv", "a,b,c\td\n1,2,3\t4\n");
    const TableData data = _read_rows(path);
    EXPECT_EQ(lists(data.rows), (std::vector<QStringList>{{"a", "b", "c\td"}, {"1", "2", "3\t4"}}));
    EXPECT_FALSE(data.truncated);
}

TEST_F(DelimitedReading, DecodesWithTheTextPreviewsDecoder)
{
    // The first three bytes are the UTF-8 byte order mark, which must not end up in the first
    // field.
    const QString path = files.write("bom.csv", "\xEF\xBB\xBFna\xC3\xAFve,x\n");
    EXPECT_EQ(lists(_read_rows(path).rows), (std::vector<QStringList>{{QString::fromUtf8("na\xC3\xAFve"), "x"}}));
    // The byte E9 followed by a semicolon is not valid UTF-8, so the decoder has to fall back to a
    // single-byte encoding, where it is "é".
    const QString latin = files.write("latin.csv", "caf\xE9;b\n");
    EXPECT_EQ(lists(_read_rows(latin).rows), (std::vector<QStringList>{{QString::fromUtf8("caf\xC3\xA9"), "b"}}));
}

TEST_F(DelimitedReading, ChoosesTheReaderByExtension)
{
    // Delimited text named like a workbook fails in the workbook reader; every other name reads as text.
    for (const char* name : {"t.xlsx", "t.XLSX", "t.XlSx"}) {
        const QString path = files.write(name, "a,b\n");
        EXPECT_THROW(_read_rows(path), WorkbookError) << name;
    }
    // The name ".xlsx" is in this list because a leading dot alone does not make an extension. The
    // old "xls" and the macro "xlsm" names are read as text too.
    for (const char* name : {"t.xls", "t.xlsm", "noext", ".xlsx", "t.tab", "t.csv"}) {
        const QString path = files.write(name, "a,b\n");
        EXPECT_EQ(lists(_read_rows(path).rows), (std::vector<QStringList>{{"a", "b"}})) << name;
    }
}

TEST_F(DelimitedReading, EmptyFileGivesNoRowsAndOneRangeCall)
{
    RecordingSink sink;
    const TableData data = _read_rows(files.write("empty.csv", ""), &sink);
    EXPECT_TRUE(data.rows.empty());
    EXPECT_FALSE(data.truncated);
    // The range is at least 1 even though the file has no line feed, and with no record there is
    // no progress value.
    EXPECT_EQ(sink.ranges, (std::vector<RecordingSink::Range>{{1, "Parsing rows…"}}));
    EXPECT_TRUE(sink.values.empty());
}

TEST_F(DelimitedReading, RowCapKeepsFiftyThousandAndMarksOnlyWhenMoreExist)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        qsizetype rows;
        bool truncated;
    };
    // The flag depends on whether one more record exists, not on reaching the cap. A final line
    // feed adds no record, but a further blank line is a record without fields and so counts as
    // the one too many.
    const std::vector<Case> cases = {
        {"exactly the cap", QByteArray("r\n").repeated(MAX_ROWS), MAX_ROWS, false},
        {"one record more", QByteArray("r\n").repeated(MAX_ROWS + 1), MAX_ROWS, true},
        {"a trailing blank line is the record more", QByteArray("r\n").repeated(MAX_ROWS) + "\n", MAX_ROWS, true},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        const TableData data = _read_delimited(files.write("rows.csv", c.bytes), &sink);
        EXPECT_EQ(qsizetype(data.rows.size()), c.rows) << c.name;
        EXPECT_EQ(data.truncated, c.truncated) << c.name;
        // The estimate is cut to the row cap, so the file with one more line feed reports the same
        // range.
        EXPECT_EQ(sink.ranges, (std::vector<RecordingSink::Range>{{MAX_ROWS, "Parsing rows…"}})) << c.name;
        EXPECT_EQ(sink.values, korvat::test::multiples_below(MAX_ROWS, 500)) << c.name;
    }
}

TEST_F(DelimitedReading, ProgressEstimateCountsLineFeedsAndValuesFollowRecords)
{
    RecordingSink sink;
    // 1200 records on 1201 line feeds: the estimate counts the quoted one too.
    QByteArray bytes = QByteArray("a\n").repeated(1199) + "\"x\ny\"\n";
    const TableData data = _read_delimited(files.write("p.csv", bytes), &sink);
    EXPECT_EQ(data.rows.size(), 1200u);
    // The feeds are counted before parsing: 1199 plain lines and 2 in the quoted record give 1201,
    // though only 1200 records come out.
    EXPECT_EQ(sink.ranges, (std::vector<RecordingSink::Range>{{1201, "Parsing rows…"}}));
    // Progress is reported at every 500th record, starting with 0; the next step would be 1500,
    // past the end.
    EXPECT_EQ(sink.values, (std::vector<std::int64_t>{0, 500, 1000}));
}

TEST_F(DelimitedReading, ByteCapReadsExactlySixtyFourMebibytes)
{
    // 32768 lines of 2048 bytes fill the cap exactly (and stay below the row cap).
    const QByteArray line = QByteArray(2047, 'x') + "\n";
    // 32768 lines of 2048 bytes are 67108864 bytes, exactly 64 MiB.
    const QByteArray exact = line.repeated(MAX_READ_BYTES / line.size());
    ASSERT_EQ(exact.size(), MAX_READ_BYTES);

    const TableData whole = _read_delimited(files.write("exact.csv", exact));
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(whole.rows.size(), 32768u);

    // One byte more, with the cut falling inside the last record: it keeps what the cut left.
    const TableData cut = _read_delimited(files.write("over.csv", exact.chopped(1) + "yz"));
    EXPECT_TRUE(cut.truncated);
    ASSERT_EQ(cut.rows.size(), 32768u);
    // Dropping the last line feed and adding "yz" makes the file one byte longer than the cap. The
    // cut removes the "z", so the last record ends in "y" instead of being thrown away.
    EXPECT_EQ(cut.rows.back().to_list(), QStringList{QString(2047, u'x') + "y"});
}

TEST_F(DelimitedReading, ALineOfManyEmptyFieldsStaysSmall)
{
    // Ten million empty fields: kept as a row length, not as ten million strings.
    const TableData data = _read_delimited(files.write("commas.csv", QByteArray(10'000'000, ',')));
    ASSERT_EQ(data.rows.size(), 1u);
    // Ten million delimiters separate one field more than there are delimiters.
    EXPECT_EQ(data.rows[0].size(), 10'000'001);
    EXPECT_LT(data.rows[0].kept_bytes(), 64);
}

TEST_F(DelimitedReading, FailuresAreInputOutputErrors)
{
    EXPECT_THROW(_read_rows(files.path("missing.csv")), korvat::toolboxes::glimora::handlers::OsError);
    // A folder exists but cannot be read as a file; it has to fail with the same error type as a
    // missing path.
    EXPECT_THROW(_read_rows(files.folder()), korvat::toolboxes::glimora::handlers::OsError);
}
