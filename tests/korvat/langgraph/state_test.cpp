// The agent state's partial updates: which keys are present, how they merge and how they print.
#include "support.h"

#include <korvat/langgraph/nodes.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace korvat::langgraph;
using korvat::llm::ChatMessage;

// Keys set in the update overwrite the state, and keys left out, such as prompt here, keep their
// value. Messages are the exception: they are added after the ones already there, so "first" stays
// at index 0 and "second" lands at index 1.
TEST(StateUpdate, MergeReplacesPresentKeysAndAppendsMessages)
{
    AgentState state;
    state.prompt = QStringLiteral("task");
    state.turns = 3;
    state.messages.push_back(ChatMessage::user("first"));

    StateUpdate update;
    update.turns = 4;
    update.final_text = QStringLiteral("answer");
    update.mode = Mode::Plan;
    // This sets the usage key with an empty value, which the merge leaves in the state as no usage
    // at all.
    update.usage = UsageValue{}; // the empty mapping
    update.messages = std::vector<ChatMessage>{ChatMessage::assistant("second")};
    merge_update(state, std::move(update));

    EXPECT_EQ(state.prompt, "task");
    EXPECT_EQ(state.turns, 4);
    EXPECT_EQ(state.final_text, "answer");
    EXPECT_EQ(state.mode, korvat::harness::Mode::Plan);
    EXPECT_EQ(state.usage, std::nullopt);
    ASSERT_EQ(state.messages.size(), 2u);
    EXPECT_EQ(state.messages[1].content, "second");
}

TEST(StateUpdate, EmptyIsNotAbsent)
{
    StateUpdate none;
    StateUpdate empty_messages;
    // A set optional holding an empty list counts as a present key, so this update differs from
    // one where messages was never touched.
    empty_messages.messages = std::vector<ChatMessage>{};
    StateUpdate empty_usage;
    empty_usage.usage = UsageValue{};
    EXPECT_TRUE(none.empty());
    EXPECT_NE(none, empty_messages);
    EXPECT_NE(none, empty_usage);
    EXPECT_EQ(empty_messages.keys(), QStringList{"messages"});
    EXPECT_EQ(empty_usage.keys(), QStringList{"usage"});

    AgentState state;
    state.messages.push_back(ChatMessage::user("kept"));
    merge_update(state, std::move(empty_messages));
    // Merging a present but empty list appends nothing and must not wipe the earlier message.
    EXPECT_EQ(state.messages.size(), 1u);
}

TEST(StateUpdate, PrintsOnlyPresentKeys)
{
    StateUpdate update;
    update.cancelled = true;
    update.ok = false;
    update.summary = QStringLiteral("Cancelled");
    update.usage = UsageValue{};
    update.messages = std::vector<ChatMessage>{ChatMessage::assistant("hi\n", {{"read_file", {{"path", "a"}}, "c1"}})};
    std::ostringstream os;
    os << update;
    // The printer has its own key order: cancelled is assigned first but printed after summary.
    // Presence decides what is printed, so a false ok and an empty usage both appear.
    EXPECT_EQ(os.str(),
              R"({"usage": {}, "ok": false, "summary": "Cancelled", "cancelled": true, )"
              R"("messages": [ai("hi\n", call "read_file" {"path":"a"} id "c1")]})");
}

TEST(AgentState, EffectiveMaxTurns)
{
    AgentState state;
    EXPECT_EQ(state.effective_max_turns(), 24);
    // Zero is treated like an absent budget, so both give 24, while 40 is taken as it stands.
    state.max_turns = 0;
    EXPECT_EQ(state.effective_max_turns(), 24);
    state.max_turns = 40;
    EXPECT_EQ(state.effective_max_turns(), 40);
}
