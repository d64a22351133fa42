// Stream chunk decoding: reply text, reasoning, token usage and tool calls merged from pieces.
#include "support.h"

#include <korvat/langgraph/nodes/internal.h>

#include <QJsonArray>
#include <gtest/gtest.h>

#include <limits>

using namespace korvat::langgraph::detail;
using korvat::llm::StreamChunk;

namespace {

StreamChunk with_content(QJsonValue content)
{
    StreamChunk chunk;
    chunk.content = std::move(content);
    return chunk;
}

// Reasoning text is looked up among the extra fields, so these chunks leave the normal content
// unset.
StreamChunk with_extras(QJsonObject extras)
{
    StreamChunk chunk;
    chunk.extra_fields = std::move(extras);
    return chunk;
}

} // namespace

TEST(ChunkText, ContentKinds)
{
    // Only "a", "b" and "c" survive. The image block is dropped although it has a text key, "d"
    // because its block names no type, and 7 because it is neither text nor a block.
    const QJsonArray mixed{"a",
                           QJsonObject{{"type", "text"}, {"text", "b"}},
                           QJsonObject{{"type", "image"}, {"text", "x"}},
                           QJsonObject{{"type", "text_delta"}, {"text", "c"}},
                           QJsonObject{{"text", "d"}},
                           7};
    struct Case {
        const char* name;
        StreamChunk chunk;
        QString expected;
    };
    // Blocks are read only inside a list; the same mapping placed directly as content gives
    // nothing. Within a text block, a missing value, 0 and false all count as empty, whereas 5 is
    // printed as "5" and the text "0" is kept. The type is compared with its exact letter case.
    const Case cases[] = {
        {"absent content", StreamChunk{}, ""},
        {"no value", with_content(QJsonValue()), ""},
        {"empty text", with_content(""), ""},
        {"text unchanged", with_content(" hi \n"), " hi \n"},
        {"mapping", with_content(QJsonObject{{"type", "text"}, {"text", "x"}}), ""},
        {"number", with_content(5), ""},
        {"mixed list keeps text items and text blocks", with_content(mixed), "abc"},
        {"text entry without value", with_content(QJsonArray{QJsonObject{{"type", "text"}, {"text", QJsonValue()}}}),
         ""},
        {"text entry zero or false",
         with_content(
             QJsonArray{QJsonObject{{"type", "text"}, {"text", 0}}, QJsonObject{{"type", "text"}, {"text", false}}}),
         ""},
        {"text entry number", with_content(QJsonArray{QJsonObject{{"type", "text"}, {"text", 5}}}), "5"},
        {"text entry text 0 is kept", with_content(QJsonArray{QJsonObject{{"type", "text"}, {"text", "0"}}}), "0"},
        {"type must match exactly", with_content(QJsonArray{QJsonObject{{"type", "Text"}, {"text", "x"}}}), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_chunk_text(c.chunk), c.expected) << c.name;
}

TEST(ChunkReasoning, FirstNonBlankTextInKeyOrder)
{
    struct Case {
        const char* name;
        QJsonObject extras;
        QString expected;
    };
    // The keys are tried in the order reasoning_content, reasoning, thinking, and the first text
    // that is not blank is returned untrimmed. A value that is not text is passed over.
    const Case cases[] = {
        {"none", {}, ""},
        {"blank reasoning_content falls through",
         {{"reasoning_content", "  \n"}, {"reasoning", "step one"}},
         "step one"},
        {"reasoning_content wins", {{"reasoning_content", "r1"}, {"reasoning", "r2"}, {"thinking", "r3"}}, "r1"},
        {"whitespace kept", {{"thinking", "  x  "}}, "  x  "},
        {"list is not text", {{"reasoning", QJsonArray{"a"}}}, ""},
        {"other keys ignored", {{"thoughts", "t"}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_chunk_reasoning(with_extras(c.extras)), c.expected) << c.name;
}

// Counts can come under two naming schemes, and a total may be missing. The expected records list
// input, output and total in that order.
TEST(UsageDict, CountsAndFallbacks)
{
    struct Case {
        const char* name;
        QJsonValue usage;
        korvat::llm::UsageRecord expected;
    };
    // A numeric 0 counts as missing, so it falls back to the other name, and for the total to the
    // sum. The text "0" counts as present and blocks the fallback, giving 0 and not 9. Fractions
    // are cut, so 2.7 becomes 2, and text may have blanks around the number. A list of pairs is
    // read like a mapping. Two counts at the 64-bit maximum give a total held at that maximum.
    const Case cases[] = {
        {"input and output", QJsonObject{{"input_tokens", 10}, {"output_tokens", 5}}, {10, 5, 15}},
        {"prompt, completion and total",
         QJsonObject{{"prompt_tokens", 3}, {"completion_tokens", 4}, {"total_tokens", 9}},
         {3, 4, 9}},
        {"zero input falls back to prompt", QJsonObject{{"input_tokens", 0}, {"prompt_tokens", 7}}, {7, 0, 7}},
        {"zero total is the sum",
         QJsonObject{{"input_tokens", 2}, {"output_tokens", 2}, {"total_tokens", 0}},
         {2, 2, 4}},
        {"empty mapping", QJsonObject{}, {0, 0, 0}},
        {"no value", QJsonValue(), {0, 0, 0}},
        {"empty list", QJsonArray{}, {0, 0, 0}},
        {"list of pairs", QJsonArray{QJsonArray{"input_tokens", 4}, QJsonArray{"output_tokens", 1}}, {4, 1, 5}},
        {"text counts and fractions", QJsonObject{{"input_tokens", " 8 "}, {"output_tokens", 2.7}}, {8, 2, 10}},
        {"text 0 does not fall back", QJsonObject{{"input_tokens", "0"}, {"prompt_tokens", 9}}, {0, 0, 0}},
        {"a sum beyond 64 bits saturates",
         QJsonObject{{"input_tokens", "9223372036854775807"}, {"output_tokens", "9223372036854775807"}},
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::max()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_usage_dict(c.usage), c.expected);
    }
}

// Empty usage of either kind reads as zeros, but usage that is present and cannot be read throws.
// This is the exception that the acting node turns into a failed stream.
TEST(UsageDict, UnreadableUsageIsAnError)
{
    EXPECT_THROW(_usage_dict(QJsonValue("lots")), std::invalid_argument);
    EXPECT_THROW(_usage_dict(QJsonValue(12)), std::invalid_argument);
    // A list is accepted only if its entries are pairs; this entry has a key and no value.
    EXPECT_THROW(_usage_dict(QJsonArray{QJsonArray{"input_tokens"}}), std::invalid_argument);
    EXPECT_THROW(_usage_dict(QJsonObject{{"input_tokens", "many"}}), std::invalid_argument);
    EXPECT_THROW(_usage_dict(QJsonObject{{"total_tokens", QJsonArray{1}}}), std::invalid_argument);
    // Not-a-number and infinity are doubles but have no integer value, so they are refused and not
    // cut like 2.7.
    EXPECT_THROW(_usage_dict(QJsonObject{{"input_tokens", std::numeric_limits<double>::quiet_NaN()}}),
                 std::invalid_argument);
    EXPECT_THROW(_usage_dict(QJsonObject{{"output_tokens", std::numeric_limits<double>::infinity()}}),
                 std::invalid_argument);
}

namespace {

QJsonObject piece(std::initializer_list<std::pair<QString, QJsonValue>> entries)
{
    QJsonObject object;
    for (const auto& [key, value] : entries)
        object.insert(key, value);
    return object;
}

// The fourth field is the same in every expected call, so the cases spell out only the name,
// arguments and id.
korvat::llm::ToolCall call(const QString& name, QJsonObject args, const QString& id)
{
    return {name, std::move(args), id, QStringLiteral("tool_call")};
}

} // namespace

TEST(MergeToolCallPieces, Cases)
{
    // A default QJsonValue is JSON null. The cases use it for an index that is present without a
    // value, which is treated differently from a missing index.
    const QJsonValue null;
    struct Case {
        const char* name;
        QJsonArray pieces;
        QList<korvat::llm::ToolCall> expected;
    };
    // Pieces with the same index form one call, and calls come out in the order they were first
    // seen. A piece without an index gets a computed key, which normally starts a new call. That
    // key can match an explicit one: after a piece with index 1, the next gets key 1 too, so "b"
    // replaces "a" in one call. Pieces whose index is null share a key and merge.
    const Case cases[] = {
        {"no pieces", {}, {}},
        {"JSON split over two pieces",
         {piece({{"index", 0}, {"name", "read_file"}, {"id", "c1"}, {"args", R"({"path": "a)"}}),
          piece({{"index", 0}, {"args", R"(.txt"})"}})},
         {call("read_file", {{"path", "a.txt"}}, "c1")}},
        {"first-seen order, not index order",
         {piece({{"index", 1}, {"name", "b"}}), piece({{"index", 0}, {"name", "a"}}),
          piece({{"index", 1}, {"id", "x"}})},
         {call("b", {}, "x"), call("a", {}, "")}},
        {"pieces without index start new calls",
         {piece({{"name", "a"}}), piece({{"name", "b"}})},
         {call("a", {}, ""), call("b", {}, "")}},
        {"computed key meets an explicit index",
         {piece({{"index", 1}, {"name", "a"}}), piece({{"name", "b"}})},
         {call("b", {}, "")}},
        {"index without value merges",
         {piece({{"index", null}, {"name", "a"}}), piece({{"index", null}, {"id", "i"}})},
         {call("a", {}, "i")}},
        {"later empty name keeps the earlier",
         {piece({{"index", 0}, {"name", "a"}}), piece({{"index", 0}, {"name", ""}})},
         {call("a", {}, "")}},
        {"later name wins",
         {piece({{"index", 0}, {"name", "a"}}), piece({{"index", 0}, {"name", "b"}})},
         {call("b", {}, "")}},
        {"non-mapping pieces are skipped", {QJsonValue("junk"), 3, piece({{"name", "a"}})}, {call("a", {}, "")}},
        {"args null", {piece({{"name", "a"}, {"args", "null"}})}, {call("a", {}, "")}},
        {"args array", {piece({{"name", "a"}, {"args", "[1, 2]"}})}, {call("a", {}, "")}},
        {"args malformed", {piece({{"name", "a"}, {"args", R"({"x": )"}})}, {call("a", {}, "")}},
        {"args empty object", {piece({{"name", "a"}, {"args", "{}"}})}, {call("a", {}, "")}},
        {"non-text fragment in printed form",
         {piece({{"index", 0}, {"args", R"({"n": )"}}), piece({{"index", 0}, {"args", 42}}),
          piece({{"index", 0}, {"args", "}"}})},
         {call("", {{"n", 42}}, "")}},
    };
    // Argument fragments are joined first and parsed afterwards, so a fragment need not be valid
    // JSON by itself. In the last case {"n": followed by 42 and } parses to n = 42, with the
    // number put in as printed text. Joined text that is malformed, or is not an object, gives
    // empty arguments and no error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole lists checks the order of the calls together with their names, ids and
        // arguments.
        EXPECT_EQ(_merge_tool_call_pieces(c.pieces), c.expected);
    }
}
