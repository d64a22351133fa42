// The status bar and its elided status label.
#include "glimora_fixture.h"

#include <korvat/toolboxes/glimora/elided_status_label.h>

#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;

namespace {

// A text of about `pixels` in the label's font.
QString text_of_width(const QWidget& label, int pixels)
{
    QString text;
    // Whole pieces are added until the width is reached, so the result is at least `pixels` wide
    // and overshoots by about one piece at most. Callers can rely on it being too long for a
    // narrower label.
    while (label.fontMetrics().horizontalAdvance(text) < pixels)
        text += QStringLiteral("slice 12 / 240  ");
    return text;
}

} // namespace

TEST(ElidedStatusLabel, AnEmptyTextShowsNothingAndHintsOnlyTheMargins)
{
    ElidedStatusLabel label;
    label.set_status_text(QString());
    const int line = label.fontMetrics().height();
    EXPECT_EQ(label.text(), "");
    EXPECT_EQ(label.toolTip(), "");
    // The hint is the text's advance plus 8 by one line plus 6. An empty text has an advance of 0,
    // so 8 is all that is left of the width.
    EXPECT_EQ(label.sizeHint(), QSize(8, line + 6));
    // The minimum width leaves out even the 8, so a layout may squeeze the label down to nothing.
    EXPECT_EQ(label.minimumSizeHint(), QSize(0, line + 6));
}

TEST(ElidedStatusLabel, ALongTextIsCappedInTheHintAndElidedInTheMiddle)
{
    // A shown parent, so the label's resizes reach it at once.
    QWidget host;
    host.resize(1200, 60);
    // The host owns the label and deletes it at the end of the test.
    auto* label = new ElidedStatusLabel(&host);
    host.show();
    const QString text = text_of_width(*label, 1000);

    // A label of no width (not laid out yet) shows the whole text until its first resize.
    label->resize(0, 20);
    label->set_status_text(text);
    EXPECT_EQ(label->text(), text);
    // The text is at least 1000 wide, yet the hint stops at 308, which is 300 for the text plus
    // the same 8 as for an empty one.
    EXPECT_EQ(label->sizeHint().width(), 308);
    EXPECT_EQ(label->minimumSizeHint().width(), 0);
    EXPECT_EQ(label->toolTip(), text);

    label->resize(200, 20);
    EXPECT_TRUE(label->text().contains(QStringLiteral("…")));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), 200);
    // The text is elided to the full 200 of the label. The 8 counted in the size hint is not taken
    // off here.
    EXPECT_EQ(label->text(), label->fontMetrics().elidedText(text, Qt::ElideMiddle, 200));
    // text() depends on the current width, so code that needs the status itself has to read
    // full_text().
    EXPECT_EQ(label->full_text(), text);
    EXPECT_EQ(label->toolTip(), text);

    // Every resize elides again.
    label->resize(400, 20);
    // The text is elided from the full status again. Starting from the string already cut for 200
    // could not bring back the characters that fit in 400.
    EXPECT_EQ(label->text(), label->fontMetrics().elidedText(text, Qt::ElideMiddle, 400));
}

TEST(ElidedStatusLabel, AFittingTextShowsWhole)
{
    ElidedStatusLabel label;
    // The label is not shown, so Qt holds back its resize event, but width() is already 400 when
    // the text is set.
    label.resize(400, 20);
    label.set_status_text(QStringLiteral("12 lines  ·  1.2 KB"));
    EXPECT_EQ(label.text(), "12 lines  ·  1.2 KB");
    const int advance = label.fontMetrics().horizontalAdvance(label.text());
    EXPECT_EQ(label.sizeHint(), QSize(advance + 8, label.fontMetrics().height() + 6));
}

TEST_F(GlimoraTest, TheStatusBarIsGreenWithAPathLabelAndAPermanentStatusLabel)
{
    QStatusBar* bar = window->statusBar();
    // The sheet is compared as a plain string, so a change of order or spacing fails here even if
    // the look stays the same.
    EXPECT_EQ(bar->styleSheet(), "background-color: #16825d;color: #ffffff;font-size: 9pt;");
    EXPECT_EQ(window->_path_label->parentWidget(), bar);
    EXPECT_EQ(window->_path_label->textInteractionFlags(), Qt::TextSelectableByMouse);
    // With the Ignored policy the layout disregards the path's size hint, so a long path gets the
    // room that is there instead of asking for more.
    EXPECT_EQ(window->_path_label->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(window->_path_label->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(window->_info_label->parentWidget(), bar);
    EXPECT_EQ(window->_info_label->alignment(), Qt::AlignRight | Qt::AlignVCenter);

    // The status label sits at the right end; a long status never widens the window.
    fake->on_status_text = [&](QWidget*) { return text_of_width(*window->_info_label, 3000); };
    // The status callback has to be in place before this call, because opening a file asks for the
    // status.
    window->open_file(file("a.txt"));
    window->resize(640, 480);
    window->show();
    // The status is about 3000 wide, but the label's minimum width of 0 keeps it out of the
    // window's own minimum.
    EXPECT_LE(window->minimumSizeHint().width(), 640);
    EXPECT_GT(window->_info_label->geometry().left(), window->_path_label->geometry().left());
    EXPECT_LE(window->_info_label->width(), 308);
    EXPECT_TRUE(window->_info_label->text().contains(QStringLiteral("…")));
}

TEST_F(GlimoraTest, TheStatusDescribesTheCurrentTab)
{
    const QString path = file("notes.txt");
    QString path_during_load = QStringLiteral("unset");
    // The start value differs from the empty status expected below, so the check fails if the load
    // callback did not run.
    QString status_during_load = QStringLiteral("unset");
    // The flag flips inside the load, which tells the two refreshes apart: one before it gets an
    // empty status, one after it gets "3 lines".
    bool loaded = false;
    fake->on_status_text = [&](QWidget*) { return loaded ? QStringLiteral("3 lines") : QString(); };

    // Another tab is current first, so the new view is refreshed before its load.
    window->open_file(dir.filePath("missing.txt"));
    // A message tab has no handler, so the name stands alone, without the "Fake  ·  " that a
    // handled file gets in front.
    EXPECT_EQ(window->_path_label->text(), "missing.txt");
    EXPECT_EQ(window->_path_label->toolTip(), dir.filePath("missing.txt"));
    EXPECT_EQ(window->_info_label->full_text(), "");

    // The labels are read from inside the load, which shows what the refresh before it left there.
    fake->on_load = [&](QWidget*, const QString&) {
        path_during_load = window->_path_label->text();
        status_during_load = window->_info_label->full_text();
        loaded = true;
    };
    window->open_file(path);
    EXPECT_EQ(path_during_load, "Fake  ·  notes.txt");
    EXPECT_EQ(status_during_load, "");
    EXPECT_EQ(window->_path_label->text(), "Fake  ·  notes.txt");
    EXPECT_EQ(window->_path_label->toolTip(), path);
    EXPECT_EQ(window->_info_label->full_text(), "3 lines");
    EXPECT_EQ(window->_info_label->toolTip(), "3 lines");

    // Back to the welcome tab: everything is empty.
    window->_close_tab(1);
    window->_close_tab(0);
    EXPECT_EQ(window->_path_label->text(), "");
    EXPECT_EQ(window->_path_label->toolTip(), "");
    EXPECT_EQ(window->_info_label->full_text(), "");
    EXPECT_EQ(window->_info_label->toolTip(), "");
}
