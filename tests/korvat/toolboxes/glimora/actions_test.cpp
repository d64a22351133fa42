// The toolbar, the enabled and checked states of its actions and the dispatch of view actions.
#include "glimora_fixture.h"

#include <QAction>
#include <QImage>
#include <QKeySequence>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <map>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;

namespace {

// The order here is a contract: the digits of enabled_states follow it. Zoom in, zoom out and
// reset come first, the four transform actions after them, so "1110000" reads as zoom without
// transform.
std::vector<QAction*> view_actions(TestGlimora& w)
{
    return {w._zoom_in_action, w._zoom_out_action,  w._reset_action,    w._flip_v_action,
            w._flip_h_action,  w._transpose_action, w._rotate_90_action};
}

// Enabled states of the seven view actions, as a string of '1' and '0'.
std::string enabled_states(TestGlimora& w)
{
    std::string states;
    for (QAction* action : view_actions(w))
        states += action->isEnabled() ? '1' : '0';
    return states;
}

// Builds one digit per checkable action, in the order vertical flip, horizontal flip, transpose,
// rotate. "1011" therefore means flipped vertically, transposed and rotated.
std::string checked_states(TestGlimora& w)
{
    std::string states;
    for (QAction* action : {w._flip_v_action, w._flip_h_action, w._transpose_action, w._rotate_90_action})
        states += action->isChecked() ? '1' : '0';
    return states;
}

// QIcon has no equality operator, so icons are compared by the pixels they give at the toolbar's
// size.
QImage image_of(const QIcon& icon)
{
    return icon.pixmap(QSize(ICON_SIZE, ICON_SIZE)).toImage();
}

} // namespace

TEST_F(GlimoraTest, TheToolbarHoldsTheOpenActionAndSevenViewActions)
{
    QToolBar* toolbar = window->_toolbar;
    EXPECT_EQ(toolbar->windowTitle(), "File Preview");
    EXPECT_EQ(toolbar->objectName(), "glimoraToolbar");
    EXPECT_FALSE(toolbar->isMovable());
    EXPECT_EQ(toolbar->iconSize(), QSize(21, 21));
    EXPECT_EQ(window->toolBarArea(toolbar), Qt::TopToolBarArea);
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);

    struct Row {
        QAction* action;
        const char* text;
        const char* tool_tip;
        bool checkable;
    };
    // The rows stand in toolbar order, and a null action marks a separator. The position matters
    // as well: index 0, the open action, is the one expected to be enabled and to have a shortcut.
    const std::vector<Row> rows{
        {window->_open_action, "Open…", "Open a file to preview (Ctrl+O)", false},
        {nullptr, "", "", false},
        {window->_zoom_in_action, "Zoom In", "Zoom In", false},
        {window->_zoom_out_action, "Zoom Out", "Zoom Out", false},
        {window->_reset_action, "Reset View", "Reset View", false},
        {nullptr, "", "", false},
        {window->_flip_v_action, "Flip Vertical", "Flip Vertical", true},
        {window->_flip_h_action, "Flip Horizontal", "Flip Horizontal", true},
        {window->_transpose_action, "Transpose", "Transpose", true},
        {window->_rotate_90_action, "", "Rotate 90° clockwise", true},
    };
    const QList<QAction*> actions = toolbar->actions();
    // This must be a fatal check, because the loop below indexes the action list by the number of
    // expected rows.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        if (!rows[i].action) {
            EXPECT_TRUE(actions[i]->isSeparator());
            continue;
        }
        EXPECT_EQ(actions[i], rows[i].action);
        // The expected texts hold characters outside ASCII, such as "…" and "°", so they are
        // decoded as UTF-8 explicitly.
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(rows[i].text));
        EXPECT_EQ(actions[i]->toolTip(), QString::fromUtf8(rows[i].tool_tip));
        EXPECT_EQ(actions[i]->isCheckable(), rows[i].checkable);
        EXPECT_FALSE(actions[i]->isChecked());
        EXPECT_EQ(actions[i]->parent(), window.data());
        EXPECT_EQ(actions[i]->isEnabled(), i == 0);
        // A default-built QKeySequence is empty, so for every index but 0 this asserts that the
        // action has no shortcut.
        EXPECT_EQ(actions[i]->shortcut(), i == 0 ? QKeySequence(QKeySequence::Open) : QKeySequence());
    }
}

TEST_F(GlimoraTest, ZoomInShowsThePlusGlyphAndZoomOutTheMinus)
{
    EXPECT_EQ(image_of(window->_zoom_in_action->icon()), image_of(window->_zoom_icon("+")));
    EXPECT_EQ(image_of(window->_zoom_out_action->icon()), image_of(window->_zoom_icon("-")));
    // The two checks above would also pass if _zoom_icon drew the same picture for both signs;
    // this one proves that the glyphs differ.
    EXPECT_NE(image_of(window->_zoom_in_action->icon()), image_of(window->_zoom_out_action->icon()));
    EXPECT_EQ(image_of(window->_flip_v_action->icon()), image_of(window->_transform_icon("flip_v")));
    EXPECT_EQ(image_of(window->_flip_h_action->icon()), image_of(window->_transform_icon("flip_h")));
    EXPECT_EQ(image_of(window->_transpose_action->icon()), image_of(window->_transform_icon("transpose")));
    EXPECT_EQ(image_of(window->_reset_action->icon()), image_of(window->_reset_icon()));
    EXPECT_EQ(image_of(window->_rotate_90_action->icon()), image_of(window->_rotate_icon()));
    EXPECT_EQ(image_of(window->_open_action->icon()), image_of(window->_folder_icon()));
}

// Scripts the handler's two capability answers, opens a file and reads the resulting states. Zoom
// support covers the first three actions and transform support the last four. If either query
// throws, all seven end up disabled, even when the other query said yes, and nothing is logged.
TEST_F(GlimoraTest, ViewActionsAreEnabledByTheActiveHandlersCapabilities)
{
    struct Case {
        const char* name;
        std::function<bool(QWidget*)> zoom;
        std::function<bool(QWidget*)> transform;
        std::string expected;
    };
    const auto yes = [](QWidget*) { return true; };
    const auto no = [](QWidget*) { return false; };
    // The return type has to be spelled out: a lambda that just throws would be deduced as void
    // and could not be stored as a function returning bool.
    const auto fails = [](QWidget*) -> bool { throw std::runtime_error("query failed"); };
    const std::vector<Case> cases{
        {"defaults", nullptr, nullptr, "0000000"},
        {"zoom only", yes, no, "1110000"},
        {"transform only", no, yes, "0001111"},
        {"both", yes, yes, "1111111"},
        {"zoom, then a failing transform query", yes, fails, "0000000"},
        {"failing zoom query", fails, yes, "0000000"},
    };
    // Numbers the files, case0.txt to case5.txt, so that each case opens a path this window has
    // not seen before.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answers must be in place before open_file, since the window asks for them while it
        // opens the tab. A null function makes the fake answer false.
        fake->on_supports_zoom = c.zoom;
        fake->on_supports_transform = c.transform;
        LogCapture log;
        window->open_file(file(QStringLiteral("case%1.txt").arg(n++)));
        EXPECT_EQ(enabled_states(*window), c.expected);
        EXPECT_TRUE(log.records().empty());
    }

    // Welcome and message tabs have no view to act on.
    fake->on_supports_zoom = yes;
    fake->on_supports_transform = yes;
    // This file is never created, so the window shows a message tab. The fake would still answer
    // yes to both queries, which shows that its answers do not count here.
    window->open_file(dir.filePath("missing.txt"));
    EXPECT_EQ(enabled_states(*window), "0000000");
    while (window->_tabs->count() > 1 || window->_tabs->currentWidget() != window->_welcome_page)
        window->_close_tab(0);
    EXPECT_EQ(enabled_states(*window), "0000000");
    EXPECT_EQ(window->_open_action->isEnabled(), true);
}

// Feeds transform states to the window and reads back the four check marks and the rotate action's
// text and tool tip. A rotation of zero leaves the action unchecked and without text, and a query
// that throws is shown like an empty state, without a log record.
TEST_F(GlimoraTest, CheckedStatesAndTheRotateTextMirrorTheTransformState)
{
    struct Case {
        const char* name;
        std::function<TransformState(QWidget*)> state;
        std::string checked;
        const char* text;
        const char* tool_tip;
    };
    const std::vector<Case> cases{
        {"rot 450",
         [](QWidget*) {
             // The angle is brought into one turn before it is shown: 450 - 360 = 90.
             return TransformState{false, false, false, 450};
         },
         "0001", "90°", "Rotate 90° clockwise (currently 90°)"},
        {"rot -90",
         [](QWidget*) {
             // A negative angle counts from a full turn: -90 + 360 = 270. A plain C++ remainder
             // would keep the minus sign, as -90 % 360 is -90.
             return TransformState{false, false, false, -90};
         },
         "0001", "270°", "Rotate 90° clockwise (currently 270°)"},
        {"rot 180 with flips",
         [](QWidget*) {
             // The fields are vertical flip, horizontal flip, transpose and rotation, which gives
             // the digits 1, 0, 1 and, since 180 is not zero, 1.
             return TransformState{true, false, true, 180};
         },
         "1011", "180°", "Rotate 90° clockwise (currently 180°)"},
        {"horizontal flip",
         [](QWidget*) {
             return TransformState{false, true, false, 0};
         },
         "0100", "", "Rotate 90° clockwise"},
        {"empty record", [](QWidget*) { return TransformState{}; }, "0000", "", "Rotate 90° clockwise"},
        {"failing query", [](QWidget*) -> TransformState { throw std::runtime_error("no state"); }, "0000", "",
         "Rotate 90° clockwise"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from a state that differs from the expected one.
        window->_flip_v_action->setChecked(true);
        // No case expects this text, so a refresh that forgot to write the label would be caught
        // even where the expected label is empty.
        window->_rotate_90_action->setText("stale");
        fake->on_transform_state = c.state;
        LogCapture log;
        window->open_file(file(QStringLiteral("case%1.txt").arg(n++)));
        EXPECT_EQ(checked_states(*window), c.checked);
        EXPECT_EQ(window->_rotate_90_action->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(window->_rotate_90_action->toolTip(), QString::fromUtf8(c.tool_tip));
        EXPECT_TRUE(log.records().empty());
    }
}

TEST_F(GlimoraTest, WelcomeAndMessageTabsShowTheDefaultTransformState)
{
    fake->on_supports_transform = [](QWidget*) { return true; };
    fake->on_transform_state = [](QWidget*) { return TransformState{true, true, true, 90}; };
    const QString a = file("a.txt");
    window->open_file(a);
    // Both assertions secure the starting point: had the marks and the text not been set, finding
    // defaults later would prove nothing.
    ASSERT_EQ(checked_states(*window), "1111");
    ASSERT_EQ(window->_rotate_90_action->text(), "90°");

    // Reads the live toolbar at the moment of the call, so the same checks serve both kinds of tab
    // without a handler.
    const auto expect_defaults = [&] {
        EXPECT_EQ(enabled_states(*window), "0000000");
        EXPECT_EQ(checked_states(*window), "0000");
        for (QAction* action : view_actions(*window))
            EXPECT_FALSE(action->isChecked());
        EXPECT_EQ(window->_rotate_90_action->text(), "");
        EXPECT_EQ(window->_rotate_90_action->toolTip(), "Rotate 90° clockwise");
    };
    {
        SCOPED_TRACE("message tab");
        window->open_file(dir.filePath("missing.txt"));
        expect_defaults();
    }
    {
        SCOPED_TRACE("welcome tab");
        // Going back to the file's tab sets the marks again, so the welcome check also starts from
        // a state other than the default.
        window->_tabs->setCurrentWidget(page_of(a));
        ASSERT_EQ(checked_states(*window), "1111");
        // Closes from the front until the welcome page is current. The loop relies on the window
        // bringing that page back once the last other tab is gone.
        while (window->_tabs->currentWidget() != window->_welcome_page)
            window->_close_tab(0);
        expect_defaults();
    }
}

// The function is static and needs no window. Zero maps to an empty label rather than to "0°",
// which is what leaves the rotate action without text in an unrotated view.
TEST(GlimoraRotationLabel, NamesTheAngleInDegrees)
{
    EXPECT_EQ(TestGlimora::_rotation_label(0), "");
    EXPECT_EQ(TestGlimora::_rotation_label(90), "90°");
    EXPECT_EQ(TestGlimora::_rotation_label(180), "180°");
    EXPECT_EQ(TestGlimora::_rotation_label(270), "270°");
}

TEST_F(GlimoraTest, EachViewActionReachesItsOperationOnTheActiveView)
{
    fake->on_supports_zoom = [](QWidget*) { return true; };
    fake->on_supports_transform = [](QWidget*) { return true; };
    window->open_file(file("a.txt"));
    window->open_file(file("b.img"));
    // The second file belongs to the other handler, and opening it made its tab current. Switching
    // back makes the check below tell the active view from the one opened last.
    window->_tabs->setCurrentIndex(0);
    QWidget* a_view = window->_tabs->currentWidget();

    const std::vector<std::pair<QAction*, const char*>> rows{
        {window->_zoom_in_action, "zoom_in"},        {window->_zoom_out_action, "zoom_out"},
        {window->_reset_action, "reset_view"},       {window->_flip_v_action, "flip_vertical"},
        {window->_flip_h_action, "flip_horizontal"}, {window->_transpose_action, "transpose"},
        {window->_rotate_90_action, "rotate_90"},
    };
    for (const auto& [action, op] : rows) {
        SCOPED_TRACE(op);
        // Opening and switching tabs record calls too; clearing right before the trigger leaves
        // just the calls that this action causes.
        calls.clear();
        action->trigger();
        // The operation, then the status and the transform state; the capabilities are not asked again.
        EXPECT_EQ(calls,
                  (std::vector<Call>{
                      {"fake", op, a_view}, {"fake", "status_text", a_view}, {"fake", "transform_state", a_view}}));
    }
}

TEST_F(GlimoraTest, FourRotationsComeBackToAnUncheckedRotateAction)
{
    // Keeps one angle per view, so rotating one tab cannot leak into the other. Looking up a view
    // that is not in the map yet creates its entry with 0.
    std::map<QWidget*, int> rotation;
    fake->on_supports_transform = [](QWidget*) { return true; };
    fake->on_view = [&](const QString& op, QWidget* w) {
        // The hook receives the other view operations as well, hence the test for the name. Four
        // calls take the angle through 90, 180 and 270 back to 0.
        if (op == "rotate_90")
            rotation[w] = (rotation[w] + 90) % 360;
    };
    fake->on_transform_state = [&](QWidget* w) { return TransformState{false, false, false, rotation[w]}; };
    window->open_file(file("a.txt"));
    window->open_file(file("b.txt"));

    QStringList texts;
    for (int i = 0; i < 4; ++i) {
        window->_rotate_90_action->trigger();
        texts.append(window->_rotate_90_action->text());
        // Qt flips a checkable action by itself on trigger, so the second click unchecks it. The
        // refresh has to check it again because the angle is then 180; after the fourth click the
        // angle is 0 and it stays unchecked.
        EXPECT_EQ(window->_rotate_90_action->isChecked(), i < 3);
    }
    EXPECT_EQ(texts, (QStringList{"90°", "180°", "270°", ""}));

    // Each tab shows its own view's state.
    window->_rotate_90_action->trigger();
    // The fifth rotation went to b.txt, the current tab, so a.txt at index 0 must still show no
    // angle.
    window->_tabs->setCurrentIndex(0);
    EXPECT_EQ(window->_rotate_90_action->text(), "");
    EXPECT_FALSE(window->_rotate_90_action->isChecked());
    window->_tabs->setCurrentIndex(1);
    EXPECT_EQ(window->_rotate_90_action->text(), "90°");
}

TEST_F(GlimoraTest, AFailingViewActionIsLoggedAndLeavesTheStatusAsItWas)
{
    fake->on_supports_transform = [](QWidget*) { return true; };
    fake->on_view = [](const QString& op, QWidget*) {
        if (op == "flip_vertical")
            throw std::runtime_error("cannot flip");
    };
    window->open_file(file("a.txt"));
    LogCapture log;
    calls.clear();

    window->_flip_v_action->trigger();

    // The exception ends the dispatch at once: neither the status text nor the transform state is
    // asked for afterwards.
    EXPECT_EQ(call_names(), QStringList{"fake.flip_vertical"});
    const std::vector<korvat::test::LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, QtWarningMsg);
    EXPECT_EQ(records[0].message, "View action flip_vertical failed: cannot flip");
    // The click's toggle stays until the next refresh.
    EXPECT_TRUE(window->_flip_v_action->isChecked());
    window->_tabs->setCurrentIndex(window->_tabs->currentIndex()); // no change, no refresh
    EXPECT_TRUE(window->_flip_v_action->isChecked());
    // Leaving the tab and coming back is a real index change. It asks the handler for its state
    // again, and the default answer has no flip, so the check mark goes.
    window->open_file(dir.filePath("missing.txt"));
    window->_tabs->setCurrentIndex(0);
    EXPECT_FALSE(window->_flip_v_action->isChecked());
}

TEST_F(GlimoraTest, AFailingRefreshAfterAViewActionIsLoggedToo)
{
    fake->on_supports_zoom = [](QWidget*) { return true; };
    // The status query has to work while the file is opened, because open_file passes its
    // exception on to the caller; the switch makes it fail from then on.
    bool broken = false;
    fake->on_status_text = [&](QWidget*) -> QString {
        if (broken)
            throw std::runtime_error("status broke");
        return QString();
    };
    window->open_file(file("a.txt"));
    broken = true;
    LogCapture log;
    calls.clear();
    window->_zoom_in_action->trigger();
    EXPECT_EQ(call_names(), (QStringList{"fake.zoom_in", "fake.status_text"}));
    const std::vector<korvat::test::LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    // The zoom itself succeeded, but the refresh runs under the same error handling, so the
    // warning carries the action's name and the text of the later error.
    EXPECT_EQ(records[0].message, "View action zoom_in failed: status broke");
}

TEST_F(GlimoraTest, ViewActionsWithoutAViewDoNothing)
{
    LogCapture log;
    // The fresh window shows its welcome page here, so there is no handler to call. The dispatcher
    // is called directly because the actions are disabled on such tabs.
    window->_dispatch_view("zoom_in");
    window->open_file(dir.filePath("missing.txt"));
    calls.clear();
    window->_dispatch_view("rotate_90");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(GlimoraTest, TheRotateButtonShowsItsTextBesideTheIconAndKeepsItsWidth)
{
    // The toolbar makes the button for an action itself, so it has to be looked up. The cast gives
    // null if the widget is no QToolButton, which is why the first use is a fatal check.
    const auto button = [&] {
        return qobject_cast<QToolButton*>(window->_toolbar->widgetForAction(window->_rotate_90_action));
    };
    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(button()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // The action has no text yet, so this width comes from the set minimum and not from a label.
    EXPECT_GE(button()->minimumWidth(), 60);

    // Showing the window runs the layout, after which width() tells the real size and not just the
    // configured minimum.
    window->show();
    EXPECT_EQ(button()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_GE(button()->width(), 60);
    // The other buttons keep the toolbar's icon-only style.
    EXPECT_EQ(qobject_cast<QToolButton*>(window->_toolbar->widgetForAction(window->_zoom_in_action))->toolButtonStyle(),
              Qt::ToolButtonIconOnly);
}

TEST_F(GlimoraTest, AFailingStatusTextNeverEscapesATabChange)
{
    fake->on_status_text = [](QWidget*) -> QString { throw std::runtime_error("contract broken"); };
    LogCapture log;
    // The first open's own refresh is reached by the caller; tab changes are caught where the toolkit calls.
    EXPECT_THROW(window->open_file(file("a.txt")), std::runtime_error);
    window->open_file(dir.filePath("missing.txt"));
    // Qt does not support exceptions that pass through its signal delivery. A failure in this
    // refresh therefore has to end as a warning in the log, while open_file above may throw to its
    // direct caller.
    window->_tabs->setCurrentIndex(0);
    EXPECT_FALSE(log.records(QtWarningMsg).empty());
}
