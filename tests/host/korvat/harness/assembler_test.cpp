// The host's context assembler and its fake-delegation test.
#include <korvat/harness/context/assembler.h>
#include <korvat/harness/loop/react.h>

#include <gtest/gtest.h>

using korvat::harness::Mode;
using korvat::harness::Role;
using korvat::harness::context::AssembledMessage;
using korvat::harness::context::BuildMessagesArgs;
using korvat::harness::context::ContextAssembler;

namespace {

AssembledMessage user(const QString& text)
{
    return {Role::User, text};
}
AssembledMessage assistant(const QString& text)
{
    return {Role::Assistant, text};
}

// Each call uses a new assembler, so nothing can carry over from one case to the next.
std::vector<AssembledMessage> build(const BuildMessagesArgs& args)
{
    ContextAssembler assembler;
    return assembler.build_messages(args);
}

// Drops the first message, which the system prompt test shows to be the system one. The list must
// not be empty, since erasing at its end is undefined. It is taken by value, so the caller's list
// stays whole.
std::vector<AssembledMessage> without_system(std::vector<AssembledMessage> messages)
{
    messages.erase(messages.begin());
    return messages;
}

} // namespace

TEST(ContextAssembler, SystemPromptNamesRoleModeProjectAndSortedTools)
{
    BuildMessagesArgs args;
    args.role_prompt = QStringLiteral("You review pull requests.");
    args.mode = Mode::Plan;
    args.project = QStringLiteral("scanner");
    // Given in reverse alphabetical order, so the expected "list_dir, read_file" below can only
    // come from sorting.
    args.allowed_tools = {QStringLiteral("read_file"), QStringLiteral("list_dir")};
    const auto messages = build(args);
    // Stops the test here if the list is empty, because front() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().role, korvat::harness::Role::System);
    const QString& prompt = messages.front().content;
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You review pull requests.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("Mode: plan.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("Project: scanner")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("Tools: list_dir, read_file")));
}

TEST(ContextAssembler, DefaultsForAnEmptyRoleAndNoTools)
{
    BuildMessagesArgs args;
    args.mode = Mode::Ask;
    // Copies the text: the list from build() is a temporary that ends with this statement, and a
    // reference into it would dangle.
    const QString prompt = build(args).front().content;
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are a coding agent")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("Mode: ask.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("No tools are available.")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Project:")));
}

TEST(ContextAssembler, RecentRecordsThenTheUserText)
{
    // One call and its result, with the system message left out of the expected list. An empty
    // keep_turns sets no limit.
    struct Case {
        const char* label;
        std::vector<AssembledMessage> recent;
        std::optional<int> keep_turns;
        bool append_current_user;
        std::vector<AssembledMessage> expected;
    };
    const QString task = QStringLiteral("Fix the bug");
    // The task is appended only when asked for and when the last record is not already the same
    // text, blanks at the ends aside. keep_turns counts single records, not question and answer
    // pairs: of task, a1, r1, a2 a limit of 2 keeps r1 and a2, and the dropped task goes back in
    // front. When the task is appended at the end it is not put in front as well, so "old", a1, a2
    // with a limit of 1 gives a2 and then the task.
    const std::vector<Case> cases = {
        {"first turn: the task is appended", {}, std::nullopt, true, {user(task)}},
        {"records kept in order",
         {user(task), assistant("a1"), user("[tool:x]\nr")},
         std::nullopt,
         false,
         {user(task), assistant("a1"), user("[tool:x]\nr")}},
        {"the task recorded as the last turn is not sent twice", {user(task)}, std::nullopt, true, {user(task)}},
        {"the task recorded with blanks around it is the same task",
         {user("  " + task + "\n")},
         std::nullopt,
         true,
         {user("  " + task + "\n")}},
        {"an earlier task record does not stop the append",
         {user(task), user("more")},
         std::nullopt,
         true,
         {user(task), user("more"), user(task)}},
        {"keep_turns keeps the last records and re-states the dropped task",
         {user(task), assistant("a1"), user("r1"), assistant("a2")},
         2,
         false,
         {user(task), user("r1"), assistant("a2")}},
        {"keep_turns with the task appended anyway",
         {user("old"), assistant("a1"), assistant("a2")},
         1,
         true,
         {assistant("a2"), user(task)}},
        {"keep_turns larger than the records keeps all",
         {user(task), assistant("a1")},
         5,
         false,
         {user(task), assistant("a1")}},
        {"keep_turns 0 keeps only the task", {user(task), assistant("a1")}, 0, false, {user(task)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The mode and the role stay at their defaults, as they are not what these cases compare.
        BuildMessagesArgs args;
        args.user_text = task;
        args.recent_messages = c.recent;
        args.keep_turns = c.keep_turns;
        args.append_current_user = c.append_current_user;
        EXPECT_EQ(without_system(build(args)), c.expected);
    }
}

TEST(FakeDelegation, TellsHandOffsFromWork)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // The wording alone does not decide: a reply that names a sub-agent but carries a code block
    // counts as work, and "Delegate" inside a class name is no hand-off. Spellings such as
    // "sub-agent" and "SubAgent" both count, and an empty reply is not a hand-off.
    const Case cases[] = {
        {"I will delegate this to a sub-agent.", true},
        {"Plan: the SubAgent writes the parser, then we merge.", true},
        {"Delegating to the data team now.", true},
        {"I'll hand this off to another agent.", true},
        {"Other agents will take care of the tests.", true},
        {"A team member should review the results.", true},
        {"Sub-agent A writes the code:\n```python\nprint(1)\n```", false},
        {"Here is the fix: use a QStyledItemDelegate for the column.", false},
        {"I read the file and changed the parser.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The text serves as its own label, so a failure names the sentence that was judged
        // wrongly.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(korvat::harness::loop::_looks_like_fake_delegation(QString::fromUtf8(c.text)), c.expected);
    }
}
