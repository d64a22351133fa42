// The plan store: finding the plan in a reply, and writing it only inside the plans folder.
#include <korvat/agents/plan_store.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

using namespace korvat::agents::plan_store;

namespace {

// Paths come back relative to the given folder and sorted, because QDirIterator promises no order
// and the tests compare whole lists. Hidden files are included, so a leftover dot file would show
// up as well. Folders are not listed, and a missing folder gives an empty list.
QStringList files_below(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// An unreadable file gives a marker text instead of stopping the test, so the caller's comparison
// fails and shows why.
QString read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(file.readAll());
}

// Gives each test its own temporary folder and points the store at a "plans" path inside it. The
// path is only chosen here, not created: the write test relies on the store making it, and the
// failed-write test puts a file there first.
struct PlanStoreTest : ::testing::Test {
    QTemporaryDir tmp;
    QString plans;

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        plans = tmp.filePath(QStringLiteral("plans"));
        set_plans_dir(plans);
    }
    // The plans folder is set through a free function and outlives the fixture, so a null string
    // puts the default back before the temporary folder goes away.
    void TearDown() override { set_plans_dir(QString()); }
};

} // namespace

TEST(ExtractMarkdownPlan, FindsAFencedPlanOrTheTextFromItsFirstHeading)
{
    struct Case {
        const char* label;
        const char* text;
        const char* expected;
    };
    // An empty expected text means no plan was found. The fence lines and the text after the
    // closing fence are dropped, and so is a final newline.
    const Case cases[] = {
        {"fenced markdown block", "Here it is:\n```markdown\n# Plan\n1. Read\n```\nThanks", "# Plan\n1. Read"},
        {"fenced md block, any case", "```MD\n- step\n```", "- step"},
        {"unclosed fence runs to the end", "```markdown\n# Plan\n1. a\n", "# Plan\n1. a"},
        {"code fences of other languages are no plan", "```python\nprint(1)\n```", ""},
        {"from the first heading on", "Sure.\n\n## Plan\n1. Read\n2. Write\n", "## Plan\n1. Read\n2. Write"},
        {"a hash inside a line is no heading", "Use issue #12 and C# code", ""},
        {"plain text has no plan", "1. Read\n2. Write", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(extract_markdown_plan(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected));
    }
}

TEST_F(PlanStoreTest, WritesThePlanPerProjectAndSession)
{
    // The second write has the same project and session and replaces the first, so three writes
    // leave two files.
    write_plan(QStringLiteral("scanner"), QStringLiteral("s-1"), QStringLiteral("# Plan\n1. Read — then write"));
    write_plan(QStringLiteral("scanner"), QStringLiteral("s-1"), QStringLiteral("# Plan v2"));
    write_plan(QStringLiteral("scanner"), QStringLiteral("unknown"), QStringLiteral("other"));
    EXPECT_EQ(files_below(plans), QStringList({"scanner/s-1.md", "scanner/unknown.md"}));
    EXPECT_EQ(read(plans + QStringLiteral("/scanner/s-1.md")), QStringLiteral("# Plan v2"));
}

TEST_F(PlanStoreTest, RefusesIdentifiersThatCouldLeaveThePlansFolder)
{
    struct Case {
        const char* label;
        QString project;
        QString session;
    };
    const std::vector<Case> cases = {
        {"parent project", "..", "s"},
        {"parent session", "p", ".."},
        {"dots inside", "p", "a..b"},
        {"slash", "p", "../../etc/x"},
        {"absolute", "/tmp", "s"},
        {"backslash", "p\\q", "s"},
        {"newline", "p", "s\nt"},
        {"nul", QStringLiteral("p") + QChar(0), "s"},
        {"escape", "p", QStringLiteral("s") + QChar(0x1b)},
        {"empty project", "", "s"},
        {"blank session", "p", "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(write_plan(c.project, c.session, QStringLiteral("plan")), InvalidPlanIdentifier);
    }
    // Looks in the parent of the plans folder: project ".." with session "s" would land at "s.md"
    // beside it, which a listing of the plans folder alone would miss.
    EXPECT_EQ(files_below(tmp.path()), QStringList());
}

TEST_F(PlanStoreTest, AFailedWriteIsAnError)
{
    QFile blocker(plans);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    EXPECT_THROW(write_plan(QStringLiteral("p"), QStringLiteral("s"), QStringLiteral("plan")), std::runtime_error);
}

TEST(PlansDir, DefaultsToTheApplicationDataLocation)
{
    // Runs without the fixture, so it sets the default itself before the check and again at the
    // end.
    set_plans_dir(QString());
    EXPECT_TRUE(plans_dir().endsWith(QStringLiteral("/plans")));
    set_plans_dir(QStringLiteral("/somewhere"));
    EXPECT_EQ(plans_dir(), QStringLiteral("/somewhere"));
    set_plans_dir(QString());
}
