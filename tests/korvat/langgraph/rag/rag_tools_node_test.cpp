// The documentation search tool in an agent run: offered to the model from the host's tool hub and
// reached through the tools node, answering from the shipped documentation and API catalogue.

#include <korvat/harness/knowledge/korvat_api.h>
#include <korvat/harness/knowledge/rag_tool.h>
#include <korvat/langgraph/nodes.h>
#include <korvat/langgraph/rag.h>
#include <korvat/utils/host_services.h>
#include <korvat/utils/rag_service.h>

#include <doubles/run_fixture.h>
#include <doubles/run_task.h>
#include <doubles/scripted_judge.h>

#include "korvat/langgraph/support.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace korvat;

namespace {

const QString QUESTION = QStringLiteral("How do I load a DICOM series?");

class RagInAgentRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        utils::HostServices::instance().reset();
        // The host's shared base over the shipped documentation, built before the run starts.
        auto* base = dynamic_cast<utils::KorvatKnowledgeBase*>(utils::get_knowledge_base().get());
        ASSERT_NE(base, nullptr);
        ASSERT_TRUE(base->wait_until_ready(std::chrono::seconds(10)));
        fixture.hub.add(harness::knowledge::rag_tool_spec());
    }
    void TearDown() override { utils::HostServices::instance().reset(); }

    // Runs the whole graph: the model calls the tool with `args`, then answers; the judge accepts.
    langgraph::AgentState run_with_call(const QJsonObject& args)
    {
        fixture.model->push(korvat::test::Reply::calls(QString(), {{langgraph::RAG_TOOL_NAME, args}}));
        fixture.model->push_text(QStringLiteral("Open one file of the series; the viewer finds the rest."));
        judges.complete();
        fixture.start(QUESTION);
        langgraph::AgentState state;
        state.prompt = QUESTION;
        state.mode = harness::Mode::Agent;
        state.auto_plan = false;
        state.allowed_tools = fixture.hub.names();
        langgraph::AgentGraph graph = langgraph::build_agent_graph();
        return korvat::test::run_task(graph.run(std::move(state), fixture.config()));
    }

    static const llm::ChatMessage* tool_message(const langgraph::AgentState& state)
    {
        for (const auto& message : state.messages)
            if (message.kind == llm::MessageKind::Tool)
                return &message;
        return nullptr;
    }

    korvat::test::RunFixture fixture;
    korvat::test::ScriptedJudges judges;
};

TEST_F(RagInAgentRun, ToolMessageCarriesDocumentationThenApiMatches)
{
    const langgraph::AgentState final = run_with_call(QJsonObject{{"query", QUESTION}, {"k", 3}});
    EXPECT_TRUE(final.ok);
    EXPECT_TRUE(fixture.model->calls().front().tools.contains(langgraph::RAG_TOOL_NAME));

    const llm::ChatMessage* message = tool_message(final);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->name, langgraph::RAG_TOOL_NAME);

    // The same services, asked directly: the body of three chunks, the separator, the API matches.
    const auto kb = utils::get_knowledge_base();
    const QString body = kb->format_context(kb->multi_hop_retrieve(QUESTION, 3), 3000);
    const QString matches = harness::knowledge::search_api(QUESTION, 3, true);
    EXPECT_TRUE(body.startsWith("### volume-preview.md#Loading a DICOM series\n"));
    EXPECT_TRUE(matches.contains("korvat.utils.radmoor.read_series_slice"));
    EXPECT_EQ(message->content, body + "\n\n---\n" + matches);
    EXPECT_EQ(fixture.ctx.tool_failures, 0);
}

TEST_F(RagInAgentRun, UnreadableKIsAToolError)
{
    const langgraph::AgentState final = run_with_call(QJsonObject{{"query", QUESTION}, {"k", "abc"}});
    const llm::ChatMessage* message = tool_message(final);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->content, "Error: search_korvat_docs failed: k is not a decimal integer: 'abc'");
    EXPECT_EQ(fixture.ctx.tool_failures, 1);
    EXPECT_EQ(fixture.ctx.tool_failure_tools, QStringList{"search_korvat_docs"});
}

} // namespace
