// The JSON-script chat model of the command-line host.
#include <doubles/run_task.h>

#include <korvat/llm/script_model.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

using korvat::llm::ChatModel;
using korvat::llm::JsonScriptChatModel;
using korvat::llm::StreamChunk;
using korvat::test::run_task;

namespace {

// The model is taken by value so that the coroutine frame keeps it alive until the stream ends,
// even when the caller passes a temporary such as the result of with_tools().
QCoro::Task<std::vector<StreamChunk>> read_all(std::shared_ptr<ChatModel> model)
{
    std::vector<StreamChunk> chunks;
    auto stream = model->stream({});
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        chunks.push_back(*it);
        // Advancing is asynchronous too: the next chunk must have arrived before the iterator is
        // compared with end() again.
        co_await ++it;
    }
    co_return chunks;
}

QJsonDocument parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json));
}

} // namespace

TEST(JsonScriptChatModel, PlaysRepliesInOrderAcrossToolModels)
{
    // A reply is either a string, played as one chunk, or a list with one chunk per entry, where a
    // bare string is short for content. This script therefore holds three replies of 1, 3 and 2
    // chunks.
    auto model = std::make_shared<JsonScriptChatModel>(parse(R"({"replies": [
        "plain text",
        [{"content": "calling"},
         {"tool_call_pieces": [{"index": 0, "name": "list_dir", "id": "c1", "args": "{\"path\": \".\"}"}]},
         {"usage_info": {"input_tokens": 5, "output_tokens": 2, "total_tokens": 7},
          "response_info": {"finish_reason": "tool_calls"}}],
        ["a", {"extra_fields": {"reasoning_content": "hmm"}}]
    ]})"));
    EXPECT_EQ(model->remaining(), 3u);

    auto first = run_task(read_all(model));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].content.toString(), QStringLiteral("plain text"));

    // with_tools() returns a model that shares the position in the script: it plays the second
    // reply, and the original then goes on with the third.
    auto second = run_task(read_all(model->with_tools({})));
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].content.toString(), QStringLiteral("calling"));
    // A field the script leaves out stays undefined, so it can be told from an empty object.
    EXPECT_TRUE(second[0].usage_info.isUndefined());
    EXPECT_EQ(second[1].tool_call_pieces[0].toObject().value("name").toString(), QStringLiteral("list_dir"));
    EXPECT_EQ(second[2].usage_info.toObject().value("total_tokens").toInt(), 7);
    EXPECT_EQ(second[2].response_info.value("finish_reason").toString(), QStringLiteral("tool_calls"));

    auto third = run_task(read_all(model));
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(third[1].extra_fields.value("reasoning_content").toString(), QStringLiteral("hmm"));

    EXPECT_EQ(model->remaining(), 0u);
    // A used-up script is an error, not an empty reply.
    EXPECT_THROW(run_task(read_all(model)), std::runtime_error);
}

TEST(JsonScriptChatModel, RefusesDocumentsThatAreNoScript)
{
    // Each document is wrong one level deeper: the root, the list of replies, a reply, a chunk.
    // The constructor checks them all, so a bad script fails before anything is played.
    for (const char* json : {R"([])", R"({"replies": 3})", R"({"replies": [3]})", R"({"replies": [[true]]})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(JsonScriptChatModel(parse(json)), std::runtime_error);
    }
}

TEST(JsonScriptChatModel, ReadsScriptFiles)
{
    QTemporaryDir tmp;
    EXPECT_THROW(JsonScriptChatModel::from_file(tmp.filePath("missing.json")), std::runtime_error);
    QFile broken(tmp.filePath("broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"replies\": [");
    // Closing flushes the buffered text, which from_file() then reads through a file handle of its
    // own.
    broken.close();
    EXPECT_THROW(JsonScriptChatModel::from_file(broken.fileName()), std::runtime_error);
    QFile good(tmp.filePath("good.json"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write(R"({"replies": ["x", "y"]})");
    good.close();
    EXPECT_EQ(JsonScriptChatModel::from_file(good.fileName())->remaining(), 2u);
}
