// The package parts' XML parser: the work an unfinished piece of markup costs, and its bounds.
#include <support/temp_files.h>
#include <support/xlsx_writer.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xml_parser.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <gtest/gtest.h>

#include <string>

using namespace korvat::toolboxes::glimora::handlers::grenlow;

namespace {

class CountingHandler : public XmlHandler {
public:
    void start(std::string_view, const XmlAttributes&) override { ++elements; }
    void end(std::string_view) override { }
    void text(std::string_view chars) override { text_bytes += qsizetype(chars.size()); }
    int elements = 0;
    qsizetype text_bytes = 0;
};

class XmlParsing : public testing::Test {
protected:
    korvat::test::TempFiles files;

    // Parses `xml` as the one part of a zip package; returns what the parser reports.
    struct Outcome {
        int elements = 0;
        std::int64_t fed = 0;
        std::int64_t scanned = 0;
    };
    Outcome parse(const QByteArray& xml)
    {
        const QString path = files.path("part.zip");
        korvat::test::write_zip(path, {{"part.xml", xml}});
        ZipArchive zip(path);
        ZipEntry entry(zip, "part.xml", std::int64_t(1) << 40);
        CountingHandler handler;
        XmlParser parser(handler, "part.xml");
        parser.parse(entry);
        return {handler.elements, parser.fed_bytes(), parser.scanned_bytes()};
    }
};

} // namespace

TEST_F(XmlParsing, LongUnfinishedMarkupIsScannedAFewTimesAtMost)
{
    // Markup just under the bound, cut by every 64 KiB chunk: fed in fixed chunks, expat would scan
    // its start again each time, about seven times the part in all.
    const qsizetype length = MAX_XML_TOKEN_BYTES - 1024;
    struct Case {
        const char* name;
        QByteArray xml;
    };
    const std::vector<Case> cases = {
        {"comment", "<a><!--" + QByteArray(length, 'c') + "--><b/></a>"},
        {"attribute", "<a><b x=\"" + QByteArray(length, 'v') + "\"/></a>"},
        {"processing instruction", "<a><?pi " + QByteArray(length, 'p') + "?><b/></a>"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = parse(c.xml);
        EXPECT_EQ(outcome.elements, 2) << c.name;
        EXPECT_EQ(outcome.fed, c.xml.size()) << c.name;
        EXPECT_LE(outcome.scanned, 3 * outcome.fed) << c.name;
    }
    // Long character data is never unfinished markup.
    const QByteArray text = "<a>" + QByteArray(8 * MAX_XML_TOKEN_BYTES, 't') + "</a>";
    EXPECT_LE(parse(text).scanned, text.size() + 64);
}

TEST_F(XmlParsing, MarkupBeyondTheBoundFails)
{
    const qsizetype over = MAX_XML_TOKEN_BYTES + 64 * 1024 + 1;
    for (const QByteArray& xml :
         {"<a><!--" + QByteArray(over, 'c') + "--></a>", "<a><b x=\"" + QByteArray(over, 'v') + "\"/></a>",
          // Never closed: the parse fails at the bound, not at the end of the part.
          "<a><!--" + QByteArray(64 * MAX_XML_TOKEN_BYTES, 'c')}) {
        try {
            parse(xml);
            ADD_FAILURE() << "no error";
        } catch (const WorkbookError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains("markup longer than")) << error.what();
        }
    }
}

TEST_F(XmlParsing, NestingIsBounded)
{
    const auto nested = [](int depth) {
        return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
    };
    EXPECT_EQ(parse(nested(MAX_XML_DEPTH)).elements, MAX_XML_DEPTH);
    EXPECT_THROW(parse(nested(MAX_XML_DEPTH + 1)), WorkbookError);
    // Unclosed start tags fail at the bound too.
    EXPECT_THROW(parse(QByteArray("<a>").repeated(1'000'000)), WorkbookError);
}

TEST_F(XmlParsing, AWorkbookWhoseSheetStartsWithAHugeCommentFails)
{
    korvat::test::WorkbookFixture spec;
    spec.sheets = {"<?xml version=\"1.0\"?><!--" + QByteArray(16 * MAX_XML_TOKEN_BYTES, '-').replace("--", "- ") +
                   "--><worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"};
    const QString path = files.path("comment.xlsx");
    korvat::test::write_workbook(path, spec);
    EXPECT_THROW(_read_rows(path), WorkbookError);
}
