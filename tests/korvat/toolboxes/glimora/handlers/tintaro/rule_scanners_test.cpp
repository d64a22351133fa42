// The linear matchers find exactly what their patterns find, compared on many generated lines.
#include <korvat/toolboxes/glimora/handlers/tintaro/rule_scanners.h>

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <random>

using namespace korvat::toolboxes::glimora::handlers::tintaro::detail;

namespace {

// Hand-written scanners are checked here against regular expressions that serve as the reference.
// Each test draws the same random lines, runs both sides over every line and requires equal
// results, printing the line on which they differ. Results are start and length pairs counted in
// UTF-16 units, so order, position and extent all have to agree.
Matches regex_matches(const QRegularExpression& re, const QString& text)
{
    Matches out;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        out.emplace_back(match.capturedStart(), match.capturedLength());
    }
    return out;
}

// Short lines over the characters that matter to the patterns, so that every interplay comes up.
std::vector<QString> generated_lines()
{
    // The backslash stands three times among the 17 entries, which makes escapes, and escaped
    // backslashes, frequent.
    const QString alphabet = u"\"'\\\\\\*/<!->a \n\u00e9"_qs + QChar(0xD83D) + QChar(0xDE00);
    // The fixed seed gives the same lines on each run, so a failure can be reproduced.
    std::mt19937 random(20261217);
    std::vector<QString> lines;
    for (int i = 0; i < 30000; ++i) {
        QString line;
        // Zero to 23 picks, so empty lines occur too. A surrogate pick adds two units, so a line
        // can be longer than its picks.
        const int length = int(random() % 24);
        for (int j = 0; j < length; ++j) {
            const QChar c = alphabet[int(random() % alphabet.size())];
            if (c.isSurrogate()) {
                line += QChar(0xD83D); // always a whole pair
                line += QChar(0xDE00);
            } else {
                line += c;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

const QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;

TEST(RuleScanners, QuotedStringsMatchTheirPatterns)
{
    // The dot does not match a newline here, while the negated class does. A plain newline may
    // therefore stand inside a string, but a backslash before a newline breaks the match.
    const QRegularExpression double_re(QStringLiteral(R"("(?:[^"\\]|\\.)*")"), options);
    const QRegularExpression single_re(QStringLiteral(R"('(?:[^'\\]|\\.)*')"), options);
    for (const QString& line : generated_lines()) {
        Matches double_quoted, single_quoted;
        scan_quoted(line, u'"', double_quoted);
        scan_quoted(line, u'\'', single_quoted);
        ASSERT_EQ(double_quoted, regex_matches(double_re, line)) << line.toStdString();
        ASSERT_EQ(single_quoted, regex_matches(single_re, line)) << line.toStdString();
    }
}

TEST(RuleScanners, DelimitedCommentsMatchTheirPatterns)
{
    const QRegularExpression block_re(QStringLiteral(R"(/\*[\s\S]*?\*/)"), options);
    const QRegularExpression xml_re(QStringLiteral(R"(<!--[\s\S]*?-->)"), options);
    for (const QString& line : generated_lines()) {
        Matches block, xml;
        scan_delimited(line, u"/*", u"*/", block);
        scan_delimited(line, u"<!--", u"-->", xml);
        ASSERT_EQ(block, regex_matches(block_re, line)) << line.toStdString();
        ASSERT_EQ(xml, regex_matches(xml_re, line)) << line.toStdString();
    }
}

TEST(RuleScanners, FirstTripleQuotedStringMatchesItsPattern)
{
    // The alternative that opens first wins, and the other kind of quote is then plain content.
    const QRegularExpression triple_re(QStringLiteral(R"("""[\s\S]*?"""|\'\'\'[\s\S]*?\'\'\')"), options);
    for (QString line : generated_lines()) {
        line.replace(u'a', u'"'); // more runs of quotes
        const auto match = triple_re.match(line);
        const auto expected =
            match.hasMatch() ? std::optional(std::pair{match.capturedStart(), match.capturedLength()}) : std::nullopt;
        ASSERT_EQ(first_triple_quoted(line), expected) << line.toStdString();
    }
}

} // namespace
