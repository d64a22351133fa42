// A view that changes by itself says so, and the window refreshes as after a view action, for the
// current tab only.
#include "glimora_fixture.h"

#include <korvat/toolboxes/glimora/elided_status_label.h>

#include <QAction>
#include <QLabel>
#include <QTabWidget>

#include <map>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;

namespace {

/// A view that declares the framework's view_state_changed() signal.
class SignallingView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void change() { Q_EMIT view_state_changed(); }
Q_SIGNALS:
    void view_state_changed();
};

} // namespace

class GlimoraViewSignalTest : public GlimoraTest {
protected:
    void SetUp() override
    {
        GlimoraTest::SetUp();
        fake->on_create = [](QWidget* parent) { return new SignallingView(parent); };
        fake->on_supports_zoom = [](QWidget*) { return true; };
        fake->on_status_text = [this](QWidget* w) { return QStringLiteral("%1%").arg(zoom[w]); };
        fake->on_transform_state = [this](QWidget* w) { return TransformState{false, false, false, rot[w]}; };
    }

    SignallingView* view_of(const QString& path) const { return static_cast<SignallingView*>(page_of(path)); }
    QString status() const { return window->_info_label->full_text(); }

    std::map<QWidget*, int> zoom;
    std::map<QWidget*, int> rot;
};

TEST_F(GlimoraViewSignalTest, TheCurrentViewsSignalRefreshesTheStatusAndTheTransformButtons)
{
    const QString a = file("a.txt");
    window->open_file(a);
    SignallingView* view = view_of(a);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(status(), "0%");

    zoom[view] = 64;
    rot[view] = 90;
    calls.clear();
    view->change();

    // The refresh of a view action: the status, then the transform state; capabilities are not asked.
    EXPECT_EQ(calls, (std::vector<Call>{{"fake", "status_text", view}, {"fake", "transform_state", view}}));
    EXPECT_EQ(status(), "64%");
    EXPECT_EQ(window->_rotate_90_action->text(), "90°");
    EXPECT_TRUE(window->_rotate_90_action->isChecked());
}

TEST_F(GlimoraViewSignalTest, OnlyTheCurrentTabsViewIsHeard)
{
    const QString a = file("a.txt");
    const QString b = file("b.txt");
    window->open_file(a);
    window->open_file(b);
    SignallingView* hidden = view_of(a);
    zoom[hidden] = 50;
    calls.clear();

    hidden->change();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(status(), "0%");

    // Its tab becomes current: the tab change shows its state, and its signals are heard again.
    window->_tabs->setCurrentWidget(hidden);
    EXPECT_EQ(status(), "50%");
    zoom[hidden] = 25;
    hidden->change();
    EXPECT_EQ(status(), "25%");
}

TEST_F(GlimoraViewSignalTest, AClosedTabsViewIsNotHeardWhileItAwaitsDeletion)
{
    const QString a = file("a.txt");
    window->open_file(a);
    QPointer<SignallingView> view = view_of(a);
    window->_close_tab(window->_tabs->indexOf(view));
    ASSERT_FALSE(view.isNull()); // deleted later
    calls.clear();
    view->change();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(status(), "");
}

TEST_F(GlimoraViewSignalTest, ASignalDuringTheLoadRefreshesAlready)
{
    // A view that fits itself while it loads: the status shows that state before the load returns.
    QString during_load;
    fake->on_load = [&](QWidget* w, const QString&) {
        zoom[w] = 30;
        static_cast<SignallingView*>(w)->change();
        during_load = status();
    };
    window->open_file(file("a.txt"));
    EXPECT_EQ(during_load, "30%");
}

TEST_F(GlimoraViewSignalTest, AFailingRefreshIsLoggedAndNeverEscapesTheSignal)
{
    const QString a = file("a.txt");
    window->open_file(a);
    fake->on_status_text = [](QWidget*) -> QString { throw std::runtime_error("status broke"); };
    LogCapture log;
    EXPECT_NO_THROW(view_of(a)->change());
    EXPECT_EQ(log.messages(QtWarningMsg), QStringList{"Refreshing after a view change failed: status broke"});
}

TEST_F(GlimoraViewSignalTest, AViewWithoutTheSignalOpensAsBefore)
{
    fake->on_create = [](QWidget* parent) { return new QWidget(parent); };
    LogCapture log;
    window->open_file(file("a.txt"));
    EXPECT_EQ(status(), "0%");
    EXPECT_TRUE(log.records().empty());
}

TEST_F(GlimoraViewSignalTest, AViewSignallingAfterTheWindowIsGoneReachesNothing)
{
    // A view kept alive past its window (reparented away before the window goes).
    const QString a = file("a.txt");
    window->open_file(a);
    SignallingView* view = view_of(a);
    view->setParent(nullptr);
    delete window.data();
    calls.clear();
    view->change();
    EXPECT_TRUE(calls.empty());
    delete view;
}

#include "view_signal_test.moc"
