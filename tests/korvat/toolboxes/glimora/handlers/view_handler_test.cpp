// The typed handler base: every host call reaches the typed operation for a view of the handler's
// type, and a foreign widget meets one policy, whatever the call.
#include <korvat/toolboxes/glimora/handlers/view_handler.h>

#include <QLabel>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace korvat::toolboxes::glimora;
using korvat::toolboxes::glimora::handlers::ViewHandler;

// A typed handler base is tested through its untyped host interface. The host calls take a plain
// QWidget; the probe handler overrides the typed operations, and each mutating one appends a word
// to the log of the view it received. The tests call through a base reference or the concrete type
// and then read that log, so a call that is lost, doubled or sent elsewhere shows up. A second
// handler with only a load shows what the base does by itself.
class ProbeView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QStringList calls;
    // The tests compare this with what transform_state returns, to see that the state comes from
    // this very view.
    TransformState state{.flip_v = true, .rot = 90};
};

// Overrides every typed operation and records it on the view it was given.
class ProbeHandler : public ViewHandler<ProbeView> {
public:
    ProbeHandler()
        : ViewHandler(QStringLiteral("probe"), QStringLiteral("Probe"), {QStringLiteral(".prb")})
    {
    }

protected:
    // The path goes into the record, so the test also sees that it arrives unchanged.
    void load(ProbeView& v, const QString& path) override { v.calls << QStringLiteral("load ") + path; }
    // Records the host's name for the call, not its own, because the table test compares the
    // record with the entry's name.
    void release(ProbeView& v) override { v.calls << QStringLiteral("cleanup"); }
    QString status(const ProbeView& v) const override
    {
        // Counts the records at the moment of the call; the queries themselves add none.
        return QString::number(v.calls.size()) + QStringLiteral(" calls");
    }
    bool can_zoom(const ProbeView&) const override { return true; }
    bool can_transform(const ProbeView&) const override { return true; }
    TransformState transform(const ProbeView& v) const override { return v.state; }
    void on_zoom_in(ProbeView& v) override { v.calls << QStringLiteral("zoom_in"); }
    void on_zoom_out(ProbeView& v) override { v.calls << QStringLiteral("zoom_out"); }
    void on_fit_to_window(ProbeView& v) override { v.calls << QStringLiteral("fit_to_window"); }
    void on_reset_view(ProbeView& v) override { v.calls << QStringLiteral("reset_view"); }
    void on_flip_vertical(ProbeView& v) override { v.calls << QStringLiteral("flip_vertical"); }
    void on_flip_horizontal(ProbeView& v) override { v.calls << QStringLiteral("flip_horizontal"); }
    void on_transpose(ProbeView& v) override { v.calls << QStringLiteral("transpose"); }
    void on_rotate_90(ProbeView& v) override { v.calls << QStringLiteral("rotate_90"); }
};

// Implements only `load`: everything else keeps the host's defaults.
class MinimalHandler : public ViewHandler<ProbeView> {
public:
    MinimalHandler()
        : ViewHandler(QStringLiteral("minimal"), QStringLiteral("Minimal"), {})
    {
    }

protected:
    void load(ProbeView& v, const QString&) override { v.calls << QStringLiteral("load"); }
};

// The name is both the text expected in the view's log and the label of a failure.
struct ViewOperation {
    const char* name;
    void (BasePreviewHandler::*op)(QWidget*);
};

// Holds the host calls that take nothing but the widget. load_file needs a path and the queries
// return values, so the tests call those separately. A new entry needs a probe override that
// records the same name, and it raises the expected call count.
const ViewOperation VIEW_OPERATIONS[] = {
    {"zoom_in", &BasePreviewHandler::zoom_in},
    {"zoom_out", &BasePreviewHandler::zoom_out},
    {"fit_to_window", &BasePreviewHandler::fit_to_window},
    {"reset_view", &BasePreviewHandler::reset_view},
    {"flip_vertical", &BasePreviewHandler::flip_vertical},
    {"flip_horizontal", &BasePreviewHandler::flip_horizontal},
    {"transpose", &BasePreviewHandler::transpose},
    {"rotate_90", &BasePreviewHandler::rotate_90},
    {"cleanup", &BasePreviewHandler::cleanup},
};

// A handler seen as the window sees it, with one view it created.
template <class Handler>
struct HandlerWithView {
    // The order of the members matters: the reference, the widget and the cast each use the one
    // before. Destruction runs backwards, so the widget goes before the handler that made it.
    Handler typed;
    BasePreviewHandler& handler = typed;
    const std::unique_ptr<QWidget> widget{handler.create_widget()};
    ProbeView* const view = qobject_cast<ProbeView*>(widget.get());
};

TEST(ViewHandler, EveryHostCallReachesItsTypedOperation)
{
    HandlerWithView<ProbeHandler> probe;
    auto& [typed, handler, widget, view] = probe;
    // The cast yields null if the handler made another kind of widget, and the lines below
    // dereference it.
    ASSERT_NE(view, nullptr);

    handler.load_file(view, QStringLiteral("/data/a.prb"));
    EXPECT_EQ(view->calls, QStringList{QStringLiteral("load /data/a.prb")});
    for (const ViewOperation& entry : VIEW_OPERATIONS) {
        (handler.*entry.op)(view);
        // Checking only the last entry would miss a double call; the total further down catches
        // that.
        EXPECT_EQ(view->calls.last(), QString::fromLatin1(entry.name));
    }
    // One load plus the nine entries of the table.
    EXPECT_EQ(handler.status_text(view), QStringLiteral("10 calls"));
    EXPECT_TRUE(handler.supports_zoom(view));
    EXPECT_TRUE(handler.supports_transform(view));
    EXPECT_EQ(handler.transform_state(view), view->state);
}

TEST(ViewHandler, TheHostCallsAreReachableOnTheConcreteHandler)
{
    // The typed operations have names of their own, so they hide none of the host's entry points.
    HandlerWithView<ProbeHandler> probe;
    auto& [typed, handler, widget, view] = probe;
    ASSERT_NE(view, nullptr);

    // In C++ a member of a derived class hides base members of the same name. These calls through
    // the concrete type would not compile if the typed operations reused the host's names.
    typed.load_file(view, QStringLiteral("/data/a.prb"));
    typed.zoom_in(view);
    typed.rotate_90(view);
    typed.cleanup(view);
    EXPECT_EQ(view->calls,
              (QStringList{QStringLiteral("load /data/a.prb"), QStringLiteral("zoom_in"), QStringLiteral("rotate_90"),
                           QStringLiteral("cleanup")}));
    EXPECT_TRUE(typed.supports_zoom(view));
    EXPECT_TRUE(typed.supports_transform(view));
    EXPECT_EQ(typed.status_text(view), QStringLiteral("4 calls"));
    EXPECT_EQ(typed.transform_state(view), view->state);
}

TEST(ViewHandler, AForeignOrMissingWidgetMeetsOnePolicy)
{
    ProbeHandler probe;
    BasePreviewHandler& handler = probe;
    QLabel foreign;
    // The casts give both elements the one type that the braced list needs.
    for (QWidget* widget : {static_cast<QWidget*>(&foreign), static_cast<QWidget*>(nullptr)}) {
        SCOPED_TRACE(widget ? "foreign widget" : "no widget");
        // Loading is the one call that reports a wrong widget; the others below do nothing or
        // answer with an empty, false or default value.
        EXPECT_THROW(handler.load_file(widget, QStringLiteral("/data/a.prb")), std::invalid_argument);
        for (const ViewOperation& entry : VIEW_OPERATIONS)
            EXPECT_NO_THROW((handler.*entry.op)(widget)) << entry.name;
        EXPECT_EQ(handler.status_text(widget), QString());
        EXPECT_FALSE(handler.supports_zoom(widget));
        EXPECT_FALSE(handler.supports_transform(widget));
        EXPECT_EQ(handler.transform_state(widget), TransformState{});
    }
}

TEST(ViewHandler, OperationsAHandlerLeavesOutKeepTheHostDefaults)
{
    HandlerWithView<MinimalHandler> minimal;
    auto& [typed, handler, widget, view] = minimal;
    ASSERT_NE(view, nullptr);

    handler.load_file(view, QStringLiteral("/data/a.prb"));
    for (const ViewOperation& entry : VIEW_OPERATIONS)
        (handler.*entry.op)(view);
    // The load is still the only record after nine more calls, so the defaults leave the view
    // untouched.
    EXPECT_EQ(view->calls, QStringList{QStringLiteral("load")});
    EXPECT_EQ(handler.status_text(view), QString());
    EXPECT_FALSE(handler.supports_zoom(view));
    EXPECT_FALSE(handler.supports_transform(view));
    // The view holds a flip and a rotation, yet the default state comes back, because this handler
    // does not override the typed transform.
    EXPECT_EQ(handler.transform_state(view), TransformState{});
}

} // namespace

#include "view_handler_test.moc"
