// The window's construction and the life of its tabs: opening, re-opening, failed loads, closing.
#include "glimora_fixture.h"

#include <algorithm>
#include <iterator>

#include <QLabel>
#include <QTabBar>
#include <QTabWidget>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;

namespace {

// The label is found by its object name, so `page` has to be a message page. On other pages
// findChild gives null, which is used at once.
QString message_title(QWidget* page)
{
    return page->findChild<QLabel*>(QStringLiteral("glimoraMessageTitle"))->text();
}

// The same condition holds as for message_title. A hidden label is found too.
QString message_detail(QWidget* page)
{
    return page->findChild<QLabel*>(QStringLiteral("glimoraMessageDetail"))->text();
}

// Restores the process's current folder when a test changed it.
struct CurrentFolder {
    // `saved` is initialised before the body runs, so it holds the folder from before the change.
    explicit CurrentFolder(const QString& path)
        : saved(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    // The destructor also runs when an assertion leaves the test early or an exception passes
    // through, so later tests start in the old folder.
    ~CurrentFolder() { QDir::setCurrent(saved); }
    QString saved;
};

} // namespace

TEST_F(GlimoraTest, ConstructionBuildsAWindowShowingOnlyTheWelcomeTab)
{
    EXPECT_EQ(window->windowTitle(), "File Preview");
    // With this attribute close() also schedules the window's deletion, so tests that close a
    // window flush the deferred deletes afterwards.
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(window->minimumSize(), QSize(0, 0));
    EXPECT_TRUE(window->acceptDrops());
    EXPECT_EQ(window->app_context, nullptr);
    // The factory runs once for one window. A second build would replace the handlers the fixture
    // holds on to.
    EXPECT_EQ(registries_built, 1);

    QTabWidget* tabs = window->_tabs;
    EXPECT_EQ(window->centralWidget(), tabs);
    EXPECT_TRUE(tabs->tabsClosable());
    EXPECT_TRUE(tabs->isMovable());
    EXPECT_TRUE(tabs->documentMode());
    EXPECT_TRUE(tabs->usesScrollButtons());
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->currentWidget(), window->_welcome_page);
    // The welcome page has a record as well, an empty one, so the count is 1 and not 0.
    EXPECT_EQ(window->_tab_meta.size(), 1u);
}

TEST_F(GlimoraTest, KeepsTheApplicationContextWithoutUsingIt)
{
    QObject context;
    QWidget parent;
    // The parent deletes the child. It is declared after the context and so is destroyed first,
    // which means the context outlives the window that points to it.
    auto* child = new TestGlimora(&parent, &context);
    EXPECT_EQ(child->app_context, &context);
    EXPECT_EQ(child->parentWidget(), &parent);
}

TEST_F(GlimoraTest, FurtherOptionsFromTheHostAreAcceptedAndIgnored)
{
    QObject context;
    const QVariantMap options{{QStringLiteral("toolbox_id"), QStringLiteral("preview")},
                              {QStringLiteral("dock"), true}};
    // This window has no parent and is not closed, so the test has to delete it itself at the end.
    QPointer<TestGlimora> other_window = new TestGlimora(nullptr, &context, options);
    EXPECT_EQ(other_window->app_context, &context);
    EXPECT_EQ(other_window->parentWidget(), nullptr);
    EXPECT_EQ(other_window->windowTitle(), "File Preview");
    EXPECT_EQ(other_window->_tabs->count(), 1);
    EXPECT_EQ(other_window->_tabs->currentWidget(), other_window->_welcome_page);
    delete other_window.data();
}

TEST_F(GlimoraTest, ReopeningAFileActivatesItsTabWithoutCallingTheHandler)
{
    const QString a = file("docs/a.txt");
    const QString b = file("docs/b.txt");
    window->open_file(a);
    window->open_file(b);
    ASSERT_EQ(window->_tabs->count(), 2);
    // The page pointer is kept to prove later that the same tab came back and not a new one for
    // the same path.
    QWidget* a_page = page_of(a);
    ASSERT_NE(a_page, nullptr);

    // Clearing the list leaves just the calls made by the re-opening for the checks at the end.
    calls.clear();
    window->open_file(a);
    EXPECT_EQ(window->_tabs->currentWidget(), a_page);

    // With b current again, the next opening of a has to switch tabs to pass.
    window->open_file(b);
    {
        // A relative path with a double-dot segment names the same file.
        CurrentFolder here(dir.path());
        // From the temporary folder this resolves to docs/a.txt inside it, the path that a was
        // opened with.
        window->open_file(QStringLiteral("docs/../docs/a.txt"));
    }
    EXPECT_EQ(window->_tabs->currentWidget(), a_page);
    EXPECT_EQ(window->_tabs->count(), 2);
    // Re-activating only refreshes from the recorded view; nothing is created or loaded again.
    EXPECT_FALSE(call_names().contains("fake.create_widget"));
    EXPECT_FALSE(call_names().contains("fake.load_file"));
}

TEST_F(GlimoraTest, TwoSymbolicLinksToOneFileGiveTwoTabs)
{
    const QString target = file("real.txt");
    const QString first = dir.filePath("first.txt");
    const QString second = dir.filePath("second.txt");
    ASSERT_TRUE(QFile::link(target, first));
    ASSERT_TRUE(QFile::link(target, second));

    window->open_file(first);
    window->open_file(second);
    EXPECT_EQ(window->_tabs->count(), 2);
    // Paths are compared without resolving links, so the two names count as two files. The handler
    // also gets the link's path, not the target's.
    EXPECT_EQ(fake->loaded_paths, (QStringList{first, second}));
}

TEST_F(GlimoraTest, PathsThatCannotBePreviewedGetAMessageTabThatIsFoundAgain)
{
    struct Case {
        const char* name;
        QString path;
    };
    // Each path fails for a different reason. The folder's name ends in .txt, which a handler
    // takes for files, so the extension alone must not decide. The last two exist as files, but no
    // handler matches them.
    const std::vector<Case> cases{
        {"missing file", dir.filePath("missing.txt")},
        {"folder", folder("a folder.txt")},
        {"no handler", file("table.xyz")},
        {"no extension", file("README")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        calls.clear();
        window->open_file(c.path);
        QWidget* page = window->_tabs->currentWidget();
        EXPECT_EQ(message_title(page), "Preview is not supported for this file type.");
        EXPECT_EQ(message_detail(page), c.path);
        EXPECT_EQ(window->_tabs->tabToolTip(window->_tabs->currentIndex()), c.path);
        // The record holds the path without a handler or view. The path lets the tab be found
        // again, and the missing handler means there is nothing to ask or clean up.
        EXPECT_EQ(*window->_current_tab_meta(), (TabRecord{c.path, nullptr, nullptr}));
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(log.records().empty());

        const int count = window->_tabs->count();
        // From the second case on this moves to another tab, so the re-opening has to switch back.
        // In the first case the page is the only tab and is already at index 0.
        window->_tabs->setCurrentIndex(0);
        window->open_file(c.path);
        EXPECT_EQ(window->_tabs->currentWidget(), page);
        EXPECT_EQ(window->_tabs->count(), count);
    }
}

TEST_F(GlimoraTest, AnEmptyPathAddsANewMessageTabEveryTime)
{
    window->open_file(QString());
    window->open_file(QString());
    // Two openings give two tabs: an empty path is not matched with the tab that already has one.
    ASSERT_EQ(window->_tabs->count(), 2);
    for (int i = 0; i < 2; ++i) {
        QWidget* page = window->_tabs->widget(i);
        // An empty path has no file name to show, so the tab falls back to a fixed text.
        EXPECT_EQ(window->_tabs->tabText(i), "File");
        EXPECT_EQ(message_title(page), "Preview is not supported for this file type.");
        // isHidden() reports an explicit hide. isVisible() would be false here in any case, as the
        // window is not shown.
        EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("glimoraMessageDetail"))->isHidden());
    }
}

TEST_F(GlimoraTest, TheWelcomeTabGivesWayAndComesBackWithTheSamePage)
{
    QWidget* welcome = window->_welcome_page;
    window->open_file(file("a.txt"));
    EXPECT_EQ(window->_tabs->count(), 1);
    // The page leaves the tabs but stays alive in _welcome_page, which is how the same pointer can
    // return below.
    EXPECT_EQ(window->_tabs->indexOf(welcome), -1);
    // The record goes together with the tab, so a page that is out of the row has no entry.
    EXPECT_EQ(window->_tab_meta.find(welcome), nullptr);

    window->_close_tab(0);
    ASSERT_EQ(window->_tabs->count(), 1);
    EXPECT_EQ(window->_tabs->widget(0), welcome);
    EXPECT_EQ(window->_tabs->tabText(0), "Welcome");
    EXPECT_EQ(window->_tabs->tabToolTip(0), "");
    EXPECT_EQ(*window->_current_tab_meta(), TabRecord{});

    // The welcome tab itself cannot be closed, also not through the tab bar's signal.
    Q_EMIT window->_tabs->tabCloseRequested(0);
    window->_close_tab(0);
    // Pending deletions run before the checks, so a welcome page wrongly scheduled for deletion
    // would be gone by then.
    flush_deferred_deletes();
    EXPECT_EQ(window->_tabs->count(), 1);
    EXPECT_EQ(window->_welcome_page, welcome);
    EXPECT_EQ(window->_tabs->widget(0), welcome);
}

TEST_F(GlimoraTest, AFailedLoadLeavesOnlyAMessageTabForThePath)
{
    const QString path = file("broken.txt");
    // The guarded pointer turns null when the view is destroyed, so the test can tell a scheduled
    // deletion from a finished one.
    QPointer<QWidget> view;
    fake->on_load = [&](QWidget* w, const QString&) {
        view = w;
        throw std::runtime_error("boom");
    };
    // Both steps throw, which shows that the page reports the load's "boom" and not the later
    // error of the cleanup.
    fake->on_cleanup = [](QWidget*) { throw std::runtime_error("cleanup failed too"); };
    LogCapture log;

    // A failed load is handled inside open_file: no exception reaches the caller.
    window->open_file(path);

    ASSERT_EQ(window->_tabs->count(), 1);
    QWidget* page = window->_tabs->currentWidget();
    EXPECT_EQ(message_title(page), "Could not preview this file");
    EXPECT_EQ(message_detail(page), "boom");
    EXPECT_EQ(window->_tabs->tabToolTip(0), path);
    EXPECT_EQ(*window->_current_tab_meta(), (TabRecord{path, nullptr, nullptr}));
    // All records are searched, not just the current one. A leftover record of the failed view
    // would have it cleaned up a second time when the window closes.
    for (const auto& [key, record] : window->_tab_meta.entries())
        EXPECT_EQ(record.handler, nullptr);
    // Exactly one cleanup is made, although it threw: the failure does not lead to another try.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call{"fake", "cleanup", view.data()}), 1);

    // The cleanup's own failure is swallowed silently; only the failed load is logged.
    const std::vector<korvat::test::LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, QtCriticalMsg);
    EXPECT_EQ(records[0].category, "korvat.toolboxes.glimora.Glimora");
    EXPECT_TRUE(records[0].message.startsWith("Failed to preview " + path + " with fake"));
    // The log names the exception's type as well as its text, while the page shows the text alone.
    EXPECT_TRUE(records[0].message.contains("std::runtime_error: boom"));

    // The view outlives open_file and goes when the deferred deletes run.
    ASSERT_FALSE(view.isNull());
    flush_deferred_deletes();
    EXPECT_TRUE(view.isNull());

    // The path now stands for its message tab: it is not tried again until that tab is closed.
    calls.clear();
    window->open_file(path);
    EXPECT_EQ(window->_tabs->count(), 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(GlimoraTest, AFailedLoadWithoutAMessageShowsThePath)
{
    const QString path = file("silent.txt");
    // The exception's text is empty, so the detail line falls back to the path and still tells
    // which file failed.
    fake->on_load = [](QWidget*, const QString&) { throw std::runtime_error(""); };
    window->open_file(path);
    EXPECT_EQ(message_detail(window->_tabs->currentWidget()), path);
}

TEST_F(GlimoraTest, AFailedLoadRemovesTheFailedViewEvenAfterTheTabsMovedDuringTheLoad)
{
    const QString a = file("a.txt");
    const QString b = file("b.txt");
    const QString bad = file("bad.txt");
    window->open_file(a);
    window->open_file(b);
    QWidget* a_page = page_of(a);
    QWidget* b_page = page_of(b);
    QPointer<QWidget> failed;
    fake->on_load = [&](QWidget* w, const QString& path) {
        if (path != bad)
            return;
        failed = w;
        // Events ran while the view loaded: the user dragged the new tab to the front.
        window->_tabs->tabBar()->moveTab(window->_tabs->indexOf(w), 0);
        throw std::runtime_error("unreadable");
    };

    // During this call the row changes from a, b, bad to bad, a, b. Removing by the index from
    // before the load, 2, would take b away, so the failed view has to be found by its page.
    window->open_file(bad);

    EXPECT_EQ(window->_tabs->count(), 3);
    EXPECT_NE(window->_tabs->indexOf(a_page), -1);
    EXPECT_NE(window->_tabs->indexOf(b_page), -1);
    // The deferred deletes have not run yet, so `failed` still points to the view. A null pointer
    // would give -1 by itself and prove nothing.
    EXPECT_EQ(window->_tabs->indexOf(failed), -1);
    EXPECT_EQ(message_detail(window->_tabs->currentWidget()), "unreadable");
    EXPECT_EQ(window->_tab_meta.find(failed), nullptr);
}

TEST_F(GlimoraTest, ACreateWidgetFailurePutsTheWelcomeTabBackAndReachesTheCaller)
{
    const QString path = file("a.txt");
    fake->on_create = [](QWidget*) -> QWidget* { throw std::runtime_error("no view"); };

    // Unlike a failed load, a failed creation is not turned into a message tab. The exception
    // passes through to the caller.
    EXPECT_THROW(window->open_file(path), std::runtime_error);
    ASSERT_EQ(window->_tabs->count(), 1);
    EXPECT_EQ(window->_tabs->currentWidget(), window->_welcome_page);
    // The welcome page has its empty record again, so the row and the records agree after the
    // exception.
    EXPECT_EQ(*window->_current_tab_meta(), TabRecord{});

    // With other tabs open, the welcome tab stays away.
    fake->on_create = nullptr;
    window->open_file(file("b.txt"));
    fake->on_create = [](QWidget*) -> QWidget* { throw std::runtime_error("no view"); };
    EXPECT_THROW(window->open_file(path), std::runtime_error);
    // The tab of b.txt is the one left: the failed opening added nothing.
    EXPECT_EQ(window->_tabs->count(), 1);
    EXPECT_EQ(window->_tabs->indexOf(window->_welcome_page), -1);
}

TEST_F(GlimoraTest, ARegistryFailureReachesTheCaller)
{
    struct ThrowingSupport : FakeHandler {
        using FakeHandler::FakeHandler;
        bool supports(const QString&) const override { throw std::runtime_error("registry broke"); }
    };
    // The new registry holds just the throwing handler, so the search for a handler has to ask it.
    window->_registry = std::make_unique<PreviewHandlerRegistry>();
    window->_registry->register_handler(
        std::make_unique<ThrowingSupport>(QStringLiteral("bad"), QStringLiteral("Bad"), QStringList{}, calls));
    EXPECT_THROW(window->open_file(file("a.txt")), std::runtime_error);
    // The exception comes from the search, before a view exists, and the welcome tab is still the
    // current one.
    EXPECT_EQ(window->_tabs->currentWidget(), window->_welcome_page);
}

TEST_F(GlimoraTest, ClosingATabCleansUpItsViewEvenWhenTheCleanupFails)
{
    const QString a = file("a.txt");
    // The .img file goes to the `other` handler, so its cleanup can fail while that of `fake`
    // works.
    const QString b = file("b.img");
    window->open_file(a);
    window->open_file(b);
    QPointer<QWidget> a_view = page_of(a);
    other->on_cleanup = [](QWidget*) { throw std::runtime_error("stuck"); };
    other->on_status_text = [](QWidget*) { return QStringLiteral("other status"); };
    LogCapture log;

    calls.clear();
    window->_close_tab(window->_tabs->indexOf(page_of(b)));
    EXPECT_EQ(window->_tabs->count(), 1);
    const std::vector<korvat::test::LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    // When a tab is closed, a failing cleanup is logged as a warning. After a failed load the same
    // failure stays silent, because the load's error is already in the log.
    EXPECT_EQ(records[0].level, QtWarningMsg);
    EXPECT_EQ(records[0].message, "Failed to clean up preview: stuck");

    calls.clear();
    window->_close_tab(0);
    // The cleanup is the first call of the closing, made while the view still exists.
    EXPECT_EQ(calls.front(), (Call{"fake", "cleanup", a_view.data()}));
    EXPECT_EQ(window->_tabs->currentWidget(), window->_welcome_page);
    EXPECT_EQ(window->_path_label->text(), "");
    // Closing takes the tab away at once, but the view lives on until the deferred deletes run.
    ASSERT_FALSE(a_view.isNull());
    flush_deferred_deletes();
    EXPECT_TRUE(a_view.isNull());
}

TEST_F(GlimoraTest, ClosingAMessageTabCallsNoHandler)
{
    window->open_file(dir.filePath("missing.txt"));
    calls.clear();
    window->_close_tab(0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(window->_tabs->currentWidget(), window->_welcome_page);
}

TEST_F(GlimoraTest, AMovedTabKeepsItsRecord)
{
    const QString a = file("a.txt");
    const QString b = file("b.img");
    window->open_file(a);
    window->open_file(b);
    QWidget* a_view = page_of(a);
    window->_tabs->tabBar()->moveTab(0, 1);
    ASSERT_EQ(window->_tabs->widget(1), a_view);

    window->_tabs->setCurrentIndex(1);
    // Records belong to the page and not to its position, so moving a tab needs no update.
    EXPECT_EQ(*window->_current_tab_meta(), (TabRecord{a, fake, a_view}));
    calls.clear();
    window->_close_tab(1);
    // b.img sits at index 0 now. A record kept by position would have sent this cleanup to the
    // `other` handler.
    EXPECT_EQ(calls.front(), (Call{"fake", "cleanup", a_view}));
}

TEST_F(GlimoraTest, ClosingTheWindowCleansUpEveryLivePreviewInOpeningOrder)
{
    const QString a = file("a.txt");
    const QString x = file("x.img");
    const QString c = file("c.dat");
    window->open_file(a);
    window->open_file(x);
    window->open_file(dir.filePath("missing.txt"));
    window->open_file(c);
    QWidget* a_view = page_of(a);
    QWidget* x_view = page_of(x);
    QWidget* c_view = page_of(c);
    // Tab positions do not matter, only the order of opening.
    window->_tabs->tabBar()->moveTab(3, 0);
    // The first cleanup throws, which shows whether the remaining views still get theirs.
    fake->on_cleanup = [&](QWidget* w) {
        if (w == a_view)
            throw std::runtime_error("first one failed");
    };
    LogCapture log;

    calls.clear();
    // The deletion is deferred, so the window can still be examined after close() returns.
    EXPECT_TRUE(window->close());

    std::vector<Call> cleanups;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(cleanups),
                 [](const Call& call) { return call.op == "cleanup"; });
    // The row is c, a, x, missing by now, but the cleanups run a, x, c. The message tab has no
    // handler and adds no call, and the error for a does not stop the other two.
    EXPECT_EQ(
        cleanups,
        (std::vector<Call>{{"fake", "cleanup", a_view}, {"other", "cleanup", x_view}, {"fake", "cleanup", c_view}}));
    // With the records gone, nothing is left to clean up a second time when the window is
    // destroyed.
    EXPECT_TRUE(window->_tab_meta.empty());
    const std::vector<korvat::test::LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Failed to clean up preview: first one failed");

    // Tabs are not removed one by one: they go with the window, which deletes itself.
    EXPECT_EQ(window->_tabs->count(), 4);
    flush_deferred_deletes();
    EXPECT_TRUE(window.isNull());
}

TEST_F(GlimoraTest, RefreshesFollowTheCurrentTabChangesWhileATabOpens)
{
    const QString a = file("a.txt");
    const QString b = file("b.txt");

    // The first view joins an empty tab set before its record exists: nothing is asked before its load.
    window->open_file(a);
    EXPECT_EQ(call_names(),
              (QStringList{"fake.create_widget", "fake.load_file", "fake.status_text", "fake.supports_zoom",
                           "fake.supports_transform", "fake.transform_state"}));

    // With a tab open already, the new view becomes current after it is recorded: it is asked as a
    // view without a file first, then again after its load.
    calls.clear();
    window->open_file(b);
    const QStringList refresh{"fake.status_text", "fake.supports_zoom", "fake.supports_transform",
                              "fake.transform_state"};
    // That makes ten calls: one creation, four for the first refresh, one load and four for the
    // second. A handler must therefore be able to answer for a view that has no file yet.
    EXPECT_EQ(call_names(), QStringList{"fake.create_widget"} + refresh + QStringList{"fake.load_file"} + refresh);
    QWidget* b_view = page_of(b);
    for (const Call& c : calls) {
        // The creation is left out because it is called before the view exists.
        if (c.op != "create_widget") {
            EXPECT_EQ(c.widget, b_view);
        }
    }

    // A tab change refreshes in the same order.
    calls.clear();
    window->_tabs->setCurrentIndex(0);
    EXPECT_EQ(call_names(), refresh);
}

TEST_F(GlimoraTest, AViewIsMadeWithTheWindowAsParentAndLoadedWithTheAbsolutePath)
{
    const QString path = file("sub/a.txt");
    QWidget* given_parent = nullptr;
    fake->on_create = [&](QWidget* parent) {
        given_parent = parent;
        return new QWidget(parent);
    };
    {
        // The folder is changed for the opening alone and put back at the end of the block.
        CurrentFolder here(dir.filePath("sub"));
        window->open_file(QStringLiteral("./a.txt"));
    }
    EXPECT_EQ(given_parent, window.data());
    // "./a.txt" seen from the sub folder becomes its absolute path, without the dot, before the
    // handler gets it.
    EXPECT_EQ(fake->loaded_paths, QStringList{path});
    EXPECT_EQ(window->_tabs->tabToolTip(0), path);
    EXPECT_EQ(window->_tabs->tabText(0), "a.txt");
    EXPECT_EQ(*window->_current_tab_meta(), (TabRecord{path, fake, page_of(path)}));
}
