// The command-line host's read-only tools, run as the agent runs them.
#include <doubles/run_fixture.h>
#include <doubles/run_task.h>

#include <korvat/harness/tools/builtin_tools.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using korvat::langgraph::execute_tool_call;
using korvat::test::run_task;

namespace {

void write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // A failed open ends this helper but not its caller, which runs on with the test already
    // marked as failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Builds a workspace "ws" inside a temporary folder, with secret.txt beside it. Paths that climb
// out of the workspace thus lead to a real file, and a refusal cannot be mistaken for a missing
// one.
struct BuiltinToolsTest : ::testing::Test {
    QTemporaryDir tmp;
    QString root;
    korvat::test::RunFixture f;

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.filePath(QStringLiteral("ws"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/src")));
        write(root + QStringLiteral("/hello.txt"), "Hello, Korvat.\n");
        write(root + QStringLiteral("/src/main.py"), "print(1)\n");
        write(tmp.filePath(QStringLiteral("secret.txt")), "outside");
        korvat::harness::add_builtin_tools(f.hub, root);
    }

    QString call(const QString& tool, const QJsonObject& args)
    {
        // Going through execute_tool_call() turns a tool's exception into an "Error: ..." text and
        // updates the counters in f.ctx. The name must be one that the hub knows.
        return run_task(execute_tool_call(*f.hub.spec(tool), args, f.ctx));
    }
};

} // namespace

TEST_F(BuiltinToolsTest, AreReadOnlyAndNeedAPath)
{
    EXPECT_EQ(f.hub.read_only_names(), QStringList({"list_dir", "read_file"}));
    // A missing argument is refused before the tool runs, so the text lacks the word "failed". A
    // value of the wrong type is found by the tool itself and reported as its failure.
    EXPECT_EQ(call(QStringLiteral("read_file"), {}), QStringLiteral("Error: read_file needs the argument 'path'"));
    EXPECT_EQ(call(QStringLiteral("list_dir"), {{"path", 3}}),
              QStringLiteral("Error: list_dir failed: the argument 'path' must be a text"));
}

TEST_F(BuiltinToolsTest, ReadAndListInsideTheWorkspace)
{
    EXPECT_EQ(call(QStringLiteral("read_file"), {{"path", "hello.txt"}}), QStringLiteral("Hello, Korvat.\n"));
    // An absolute path is accepted as long as it lies in the workspace, and the "." inside it is
    // resolved.
    EXPECT_EQ(call(QStringLiteral("read_file"), {{"path", root + "/src/./main.py"}}), QStringLiteral("print(1)\n"));
    EXPECT_EQ(call(QStringLiteral("list_dir"), {{"path", "."}}), QStringLiteral("hello.txt\nsrc/"));
    // Going up is allowed if the result stays inside: "src/.." is the workspace itself.
    EXPECT_EQ(call(QStringLiteral("list_dir"), {{"path", "src/.."}}), QStringLiteral("hello.txt\nsrc/"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/empty")));
    EXPECT_EQ(call(QStringLiteral("list_dir"), {{"path", "empty"}}), QStringLiteral("(empty folder)"));
    EXPECT_EQ(f.ctx.tool_failures, 0);
}

TEST_F(BuiltinToolsTest, RefuseEverythingOutsideTheWorkspace)
{
    // The link lies in the workspace while its target does not, so judging by the path text alone
    // would let it through.
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("secret.txt")), root + QStringLiteral("/link.txt")));
    struct Case {
        const char* tool;
        QString path;
        QString error;
    };
    // Messages repeat the path as the caller wrote it. The first four cases point to things that
    // exist outside; the last three stay inside and fail for being absent or of the wrong kind.
    const std::vector<Case> cases = {
        {"read_file", "../secret.txt", "Error: read_file failed: outside the workspace: ../secret.txt"},
        {"read_file", tmp.filePath("secret.txt"),
         "Error: read_file failed: outside the workspace: " + tmp.filePath("secret.txt")},
        {"read_file", "link.txt", "Error: read_file failed: outside the workspace: link.txt"},
        {"list_dir", "..", "Error: list_dir failed: outside the workspace: .."},
        {"read_file", "missing.txt", "Error: read_file failed: no such file or folder: missing.txt"},
        {"read_file", "src", "Error: read_file failed: not a file: src"},
        {"list_dir", "hello.txt", "Error: list_dir failed: not a folder: hello.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(call(QString::fromUtf8(c.tool), {{"path", c.path}}), c.error);
    }
    // All cases share one context, so the total shows that each refusal was counted exactly once.
    EXPECT_EQ(f.ctx.tool_failures, static_cast<int>(cases.size()));
}

TEST_F(BuiltinToolsTest, TheFileSystemRootContainsEveryPath)
{
    using korvat::harness::resolve_in_workspace;
    // The temporary folder may itself be reached through a symbolic link, so the expected path is
    // made canonical before it is compared.
    const QString file = QFileInfo(root + QStringLiteral("/hello.txt")).canonicalFilePath();
    // The root already ends in a slash. A check that added another one would look for paths
    // starting with "//" and refuse them all.
    EXPECT_EQ(resolve_in_workspace(QStringLiteral("/"), file), file);
    // Dropping the first character turns "/tmp/x" into "tmp/x", which must resolve back to the
    // same file.
    EXPECT_EQ(resolve_in_workspace(QStringLiteral("/"), file.mid(1)), file) << "relative to the root";
    EXPECT_EQ(resolve_in_workspace(QStringLiteral("/"), QStringLiteral("/")), QStringLiteral("/"));
    // The parent of the root is the root, so ".." does not lead outside here.
    EXPECT_EQ(resolve_in_workspace(QStringLiteral("/"), QStringLiteral("..")), QStringLiteral("/"));
}

TEST_F(BuiltinToolsTest, LargeFilesAreCutWithANote)
{
    // Ten bytes over the limit: 262144 + 10 = 262154, the two numbers expected in the note.
    write(root + QStringLiteral("/big.txt"), QByteArray(korvat::harness::READ_FILE_MAX_BYTES + 10, 'x'));
    const QString text = call(QStringLiteral("read_file"), {{"path", "big.txt"}});
    EXPECT_TRUE(text.startsWith(QString(100, QLatin1Char('x'))));
    EXPECT_TRUE(text.endsWith(QStringLiteral("[truncated: the file has 262154 bytes, shown the first 262144]")));
}
