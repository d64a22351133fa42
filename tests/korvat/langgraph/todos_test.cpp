// The run's to-do list: broadcasts, the model's "update_todos" calls and the fallback marking.
#include "support.h"

#include <doubles/event_recorder.h>
#include <doubles/run_task.h>

#include <korvat/langgraph/nodes/internal.h>

#include <QJsonArray>
#include <gtest/gtest.h>

#include <limits>

using namespace korvat::langgraph::detail;
using korvat::harness::RunContext;
using korvat::harness::TodoItem;
using korvat::test::EventRecorder;
using korvat::test::run_task;

namespace {

struct TodoFixture : ::testing::Test {
    EventRecorder events;
    RunContext ctx;

    // The recorder has to be in place before a test body runs, since the to-do functions send
    // their events through ctx.deps.emit.
    void SetUp() override { ctx.deps.emit = events.emitter(); }

    void set_todos(std::initializer_list<std::pair<const char*, const char*>> items)
    {
        ctx.todos.clear();
        for (const auto& [title, status] : items)
            ctx.todos.push_back({QStringLiteral("todo-%1").arg(ctx.todos.size() + 1), title,
                                 korvat::harness::todo_status(QString::fromLatin1(status))});
    }

    QStringList statuses() const { return korvat::harness::todo_status_values(ctx.todos); }

    // Takes any JSON value for "actions", not just a list, so tests can also pass malformed
    // arguments. It returns the text the tool answers with.
    QString update(const QJsonValue& actions)
    {
        return run_task(_execute_update_todos(QJsonObject{{"actions", actions}}, ctx));
    }
};

// Builds one action object. Leaving out the step argument omits the key, while passing {} makes a
// JSON null that is inserted. A null title omits its key as well.
QJsonObject act(const QString& action, QJsonValue step = QJsonValue(QJsonValue::Undefined), QString title = {})
{
    QJsonObject object{{"action", action}};
    if (!step.isUndefined())
        object.insert("step", step);
    if (!title.isNull())
        object.insert("title", title);
    return object;
}

} // namespace

TEST_F(TodoFixture, EmitSendsCopiesAndASummary)
{
    run_task(_emit_todos(ctx));
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].type, EventType::TODOS_UPDATED);
    // An empty list is still broadcast, with a summary that counts 0 of 0.
    EXPECT_EQ(events.events()[0].fields,
              (QJsonObject{{"todos", QJsonArray{}}, {"summary", "0 of 0 To-dos Completed"}}));

    set_todos({{"a", "completed"}, {"b", "pending"}});
    run_task(_emit_todos(ctx));
    const QJsonObject sent = events.events()[1].fields;
    EXPECT_EQ(sent["summary"], "1 of 2 To-dos Completed");
    ctx.todos[1].status = TodoStatus::Completed;
    EXPECT_EQ(sent["todos"].toArray()[1].toObject(),
              (QJsonObject{{"id", "todo-2"}, {"title", "b"}, {"status", "pending"}}));
}

TEST_F(TodoFixture, StepValues)
{
    struct Case {
        const char* name;
        QJsonValue step;
        // Steps count from 1, so the item expected to start is at index started - 1.
        int started; // 0: nothing applies
    };
    // Numbers are cut to whole ones, so 2.9 means step 2, but the text "2.9" is refused. True
    // counts as 1. A result outside 1 to 3 applies nothing, whether it is just past the end, like
    // 4, or saturated at a 64-bit limit.
    const Case cases[] = {
        {"text 2", "2", 2},
        {"number 2.9", 2.9, 2},
        {"number 2", 2, 2},
        {"true", true, 1},
        {"blanks around", " 2 ", 2},
        {"text 2.9", "2.9", 0},
        {"zero", 0, 0},
        {"negative", -1, 0},
        {"beyond the end", 4, 0},
        {"absent", QJsonValue(QJsonValue::Undefined), 0},
        {"no value", QJsonValue(), 0},
        {"false", false, 0},
        {"list", QJsonArray{1}, 0},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
        {"infinity", std::numeric_limits<double>::infinity(), 0},
        // Far below 1: saturated to the lowest 64-bit value, which no step arithmetic may overflow.
        {"number -1e19", -1e19, 0},
        {"lowest 64-bit text", "-9223372036854775808", 0},
        {"text beyond 64 bits", "-99999999999999999999", 0},
        {"number 1e19", 1e19, 0},
        {"highest 64-bit text", "9223372036854775807", 0},
    };
    // One fixture serves all the cases, so the list and the recorded events are reset before each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_todos({{"one", "pending"}, {"two", "pending"}, {"three", "pending"}});
        events.clear();
        const QString result = update(QJsonArray{act("start", c.step)});
        // A step that applies nothing leaves the list alone and also sends no event.
        if (c.started == 0) {
            EXPECT_EQ(result, "No to-do changes were applied.");
            EXPECT_TRUE(events.events().empty());
            EXPECT_EQ(statuses(), QStringList({"pending", "pending", "pending"}));
        } else {
            EXPECT_EQ(result, "Updated to-dos: started: " + ctx.todos[c.started - 1].title);
            EXPECT_EQ(ctx.todos[c.started - 1].status, TodoStatus::InProgress);
            EXPECT_EQ(events.events().size(), 1u);
        }
    }
}

TEST_F(TodoFixture, ActionNamesAndTransitions)
{
    set_todos({{"one", "completed"}, {"two", "in_progress"}, {"three", "pending"}});
    // Item one is already completed and stays so, which the status check further down confirms.
    EXPECT_EQ(update(QJsonArray{act("  MARK_IN_PROGRESS ", 1)}), "No to-do changes were applied.");
    // Item two is already in progress, yet starting it again is reported as a change and sends an
    // event. Case does not matter in the action name.
    EXPECT_EQ(update(QJsonArray{act("Begin", 2)}), "Updated to-dos: started: two");
    EXPECT_EQ(update(QJsonArray{act("start", 3)}), "Updated to-dos: started: three");
    EXPECT_EQ(statuses(), QStringList({"completed", "in_progress", "in_progress"}));
    // The actions of one call are applied in order, and the unknown "explode" is skipped without
    // undoing the others. Both completions share one event, which brings the total to 3 for the
    // four calls.
    EXPECT_EQ(update(QJsonArray{act("done", 1), act("FINISH", 3), act("explode", 2)}),
              "Updated to-dos: completed: one, completed: three");
    EXPECT_EQ(statuses(), QStringList({"completed", "in_progress", "completed"}));
    EXPECT_EQ(events.events().size(), 3u) << "one event per call that changed something";
    EXPECT_EQ(events.events().back().fields["summary"], "2 of 3 To-dos Completed");
}

TEST_F(TodoFixture, AddAppendsNumberedPendingItems)
{
    // Titles are trimmed before use, so the blank one and the missing one add nothing.
    EXPECT_EQ(update(QJsonArray{act("add", {}, " Write tests "), act("add", {}, "   "), act("add")}),
              "Updated to-dos: added: Write tests");
    set_todos({{"a", "pending"}, {"b", "pending"}, {"c", "pending"}});
    update(QJsonArray{act("add", {}, "d")});
    EXPECT_EQ(ctx.todos.back(), (TodoItem{"todo-4", "d", TodoStatus::Pending}));
}

TEST_F(TodoFixture, UnusableArgumentsApplyNothing)
{
    set_todos({{"a", "pending"}});
    // The shapes tried are a list given as JSON text, which is not parsed, a single object instead
    // of a list, null, and a list whose entries are not objects.
    for (const QJsonValue& actions :
         {QJsonValue(R"([{"action": "start", "step": 1}])"), QJsonValue(QJsonObject{{"action", "start"}}), QJsonValue(),
          QJsonValue(QJsonArray{"start", 1})})
        EXPECT_EQ(update(actions), "No to-do changes were applied.");
    // A missing "actions" key is answered like an unusable one.
    EXPECT_EQ(run_task(_execute_update_todos(QJsonObject{}, ctx)), "No to-do changes were applied.");
    EXPECT_TRUE(events.events().empty());
}

TEST_F(TodoFixture, AutoMarkStartsTheFirstPendingItemOnlyWhenNoneIsInProgress)
{
    set_todos({{"a", "completed"}, {"b", "pending"}, {"c", "pending"}});
    run_task(_auto_mark_current_step(ctx));
    EXPECT_EQ(statuses(), QStringList({"completed", "in_progress", "pending"}));
    EXPECT_EQ(events.events().size(), 1u);

    // None of the remaining calls may send an event: first "b" is already in progress, then
    // nothing is pending, then the list is empty. The count therefore stays at 1, as set_todos
    // does not touch the recorder.
    run_task(_auto_mark_current_step(ctx));
    set_todos({{"a", "completed"}});
    run_task(_auto_mark_current_step(ctx));
    set_todos({});
    run_task(_auto_mark_current_step(ctx));
    EXPECT_EQ(events.events().size(), 1u);
}
