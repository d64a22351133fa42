// The loading dialog.
#include <korvat/toolboxes/glimora/progress_dialog.h>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace korvat::toolboxes::glimora;

namespace {

// A copy of the dialog's state at the moment of one event. The values are copied because the
// dialog changes later and is gone after closing.
struct Seen {
    PreviewProgress::Event event;
    QString title;
    QString label;
    std::int64_t maximum;
    std::int64_t value;
    bool visible;
};

// Records what the process-wide observer is told while it lives.
class Observer {
public:
    // set_observer() hands back the observer it replaces, which the destructor restores, so nested
    // observers must end in reverse order. The callback captures this, so the object has to stay
    // where it was built.
    Observer()
        : _previous(PreviewProgress::set_observer([this](const PreviewProgress& p, PreviewProgress::Event e) {
            seen.push_back(
                Seen{e, p.title(), p.label(), p.maximum(), p.value(), p.dialog() && p.dialog()->isVisible()});
        }))
    {
    }
    ~Observer() { PreviewProgress::set_observer(_previous); }

    std::vector<PreviewProgress::Event> events() const
    {
        std::vector<PreviewProgress::Event> list;
        for (const Seen& s : seen)
            list.push_back(s.event);
        return list;
    }

    // Declared before _previous on purpose: members are built in this order, and the initializer
    // of _previous installs the callback that writes to this list.
    std::vector<Seen> seen;

private:
    PreviewProgress::Observer _previous;
};

using Event = PreviewProgress::Event;

} // namespace

TEST(PreviewProgress, ShowsAModalDialogAtOnce)
{
    QWidget parent;
    Observer observer;
    PreviewProgress progress(&parent, "Loading file", "Reading a.txt…");
    QDialog* dialog = progress.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Loading file");
    EXPECT_EQ(dialog->parentWidget(), &parent);
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(), "Reading a.txt…");
    // Plain text keeps a file name containing markup characters from being rendered as rich text.
    EXPECT_EQ(dialog->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    // Busy until the amount of work is known.
    EXPECT_EQ(dialog->findChild<QProgressBar*>()->maximum(), 0);
    ASSERT_EQ(observer.seen.size(), 1u);
    EXPECT_EQ(observer.seen[0].event, Event::Opened);
    // Opened is reported once the dialog is on screen, not before.
    EXPECT_TRUE(observer.seen[0].visible);
    progress.close();
}

TEST(PreviewProgress, TheBarBecomesDeterminateAndMayRunPastItsMaximum)
{
    Observer observer;
    PreviewProgress progress(nullptr, "Loading", "Reading…");
    QProgressBar* bar = progress.dialog()->findChild<QProgressBar*>();

    progress.set_range(200, "Decoding…");
    EXPECT_EQ(bar->maximum(), 200);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(progress.dialog()->findChild<QLabel*>()->text(), "Decoding…");
    progress.set_value(150);
    EXPECT_EQ(bar->value(), 150);
    progress.set_value(260);
    // The bar stops at its maximum of 200, while the progress object keeps the 260 it was given.
    EXPECT_EQ(bar->value(), 200);
    EXPECT_EQ(progress.value(), 260);

    // No work at all is still a determinate bar (not the busy indicator), full once done.
    progress.set_range(0, "Nothing to do");
    EXPECT_GT(bar->maximum(), bar->minimum());
    EXPECT_EQ(bar->value(), 0);
    progress.set_value(5);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Sizes beyond the bar's int range still move it proportionally.
    const std::int64_t huge = std::int64_t{1} << 40;
    // 2^40 is far above the largest int, 2147483647, so maximum and value have to be scaled down
    // together. Half of it must still fill half the bar; the tolerance allows for rounding.
    progress.set_range(huge, "Big");
    progress.set_value(huge / 2);
    EXPECT_NEAR(static_cast<double>(bar->value()) / bar->maximum(), 0.5, 1e-6);

    progress.close();
    // Each set_range() and set_value() reports one event, including the value beyond the maximum
    // and those of the empty range.
    EXPECT_EQ(observer.events(),
              (std::vector<Event>{Event::Opened, Event::RangeSet, Event::ValueSet, Event::ValueSet, Event::RangeSet,
                                  Event::ValueSet, Event::RangeSet, Event::ValueSet, Event::Closed}));
}

TEST(PreviewProgress, ClosesExactlyOnceInEveryOutcome)
{
    Observer observer;
    // QPointer turns null when the dialog is deleted, which lets the test look at it after its
    // owner has gone.
    QPointer<QDialog> dialog;
    {
        PreviewProgress progress(nullptr, "Loading", "Reading…");
        dialog = progress.dialog();
        progress.close();
        EXPECT_TRUE(progress.is_closed());
        EXPECT_EQ(progress.dialog(), nullptr);
        // A second close(), and the destructor after it, must add no further Closed event; the
        // list at the end counts them.
        progress.close();
    }
    EXPECT_TRUE(dialog.isNull());

    // A dialog on the stack closes when an error unwinds past it.
    try {
        // Unwinding destroys progress before the handler body runs, so the dialog is already gone
        // after the catch.
        PreviewProgress progress(nullptr, "Loading", "Reading…");
        dialog = progress.dialog();
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(observer.events(), (std::vector<Event>{Event::Opened, Event::Closed, Event::Opened, Event::Closed}));
}

TEST(PreviewProgress, OutlivingItsParentIsHarmless)
{
    // On the heap, so that it can be deleted while progress still exists.
    auto* parent = new QWidget;
    PreviewProgress progress(parent, "Loading", "Reading…");
    delete parent; // takes the dialog with it
    EXPECT_EQ(progress.dialog(), nullptr);
    // Without a dialog these calls have no bar or label to update and must still return normally.
    progress.set_range(10, "still fine");
    progress.set_value(3);
    progress.close();
    EXPECT_TRUE(progress.is_closed());
}
