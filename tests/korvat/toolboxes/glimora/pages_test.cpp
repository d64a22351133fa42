// Welcome and message pages, and tab titles.
#include "glimora_fixture.h"

#include <korvat/toolboxes/glimora/elided_status_label.h>

#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;

namespace {

// The lookup goes by object name and searches nested children too, so the page can be rearranged
// freely while the name stays; without a match the result is null.
QLabel* title_label(QWidget* page)
{
    return page->findChild<QLabel*>(QStringLiteral("glimoraMessageTitle"));
}

QLabel* detail_label(QWidget* page)
{
    return page->findChild<QLabel*>(QStringLiteral("glimoraMessageDetail"));
}

} // namespace

// Twenty characters is the longest title kept whole. With 21, as in "abcdefghijklmnopqrstu", the
// first ten and the last ten stay and the ellipsis takes the place of the single "k" between them.
TEST(GlimoraTitles, LongNamesKeepTheirFirstAndLastTenCharacters)
{
    struct Case {
        QString text;
        QString expected;
    };
    const QString emoji = QStringLiteral("😀");
    // The first emoji case has 20 code points but 22 UTF-16 units, so a limit counted in QChars
    // would shorten it by mistake. In the folder case the last ten characters are " image.png",
    // which is why a space follows the ellipsis.
    const std::vector<Case> cases{
        {"", ""},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
        {"abcdefghijklmnopqrstu", "abcdefghij…lmnopqrstu"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.dcm", "ABCDEFGHIJ…UVWXYZ.dcm"},
        {"long_folder_name / image.png", "long_folde… image.png"},
        // Characters are code points: an emoji counts once and is never split.
        {"abcdefghi" + emoji + emoji + "jklmnopqr", "abcdefghi" + emoji + emoji + "jklmnopqr"},
        {"abcdefghi" + emoji + emoji + "jklmnopqrst", "abcdefghi" + emoji + "…klmnopqrst"},
        {"abcdefghijklmnopq" + emoji + "rstuvwxyz", "abcdefghij…" + emoji + "rstuvwxyz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestGlimora::_shorten_title(c.text), c.expected) << qPrintable(c.text);
}

// The order of the opens matters: a title is worked out against the tabs present at that moment,
// so the first scan.txt keeps its short title and only the second gets a folder.
TEST_F(GlimoraTest, ATitleThatATabShowsAlreadyGetsItsFolderInFront)
{
    window->open_file(file("a/scan.txt"));
    window->open_file(file("b/scan.txt"));
    EXPECT_EQ(current_title(), "b / scan.txt");
    // Disambiguation happens once: a clash of the longer title stands.
    window->open_file(file("c/b/scan.txt"));
    // The parent folder is "b" again, so the longer title equals the one already shown; the outer
    // "c" is not added to tell them apart.
    EXPECT_EQ(current_title(), "b / scan.txt");
    // The folder and the full name are shortened as one text.
    window->open_file(file("x/image.txt"));
    // The tab of x/image.txt makes the name clash first. The joined text "long_folder_name /
    // image.txt" then has 28 characters and loses its middle.
    window->open_file(file("long_folder_name/image.txt"));
    EXPECT_EQ(current_title(), "long_folde… image.txt");
    // A file directly under the root keeps the clashing title.
    EXPECT_EQ(window->_tab_title("/scan.txt"), "scan.txt");
    // An empty path has no name to show and gets a fixed word, while the bare root is shown as
    // itself.
    EXPECT_EQ(window->_tab_title(""), "File");
    EXPECT_EQ(window->_tab_title("/"), "/");
}

TEST_F(GlimoraTest, TitlesStayAsTheyWereWhenTheClashingTabCloses)
{
    const QString first = file("a/scan.txt");
    window->open_file(first);
    window->open_file(file("b/scan.txt"));
    // The tab index is looked up from the page, since indexes shift as tabs close; afterwards the
    // second file's tab is at index 0.
    window->_close_tab(window->_tabs->indexOf(page_of(first)));
    EXPECT_EQ(window->_tabs->tabText(0), "b / scan.txt");
}

TEST_F(GlimoraTest, AMessagePageStacksIconTitleAndDetailAboveTheCentre)
{
    QWidget* page = window->_make_message_page("Title", "Detail");
    auto* layout = qobject_cast<QBoxLayout*>(page->layout());
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 5);
    EXPECT_NE(layout->itemAt(0)->spacerItem(), nullptr);
    // The spare height is split 2 to 3 between the two spacers, so 500 spare pixels leave 200
    // above the content and 300 below it.
    EXPECT_EQ(layout->stretch(0), 2);
    EXPECT_NE(layout->itemAt(4)->spacerItem(), nullptr);
    EXPECT_EQ(layout->stretch(4), 3);

    auto* icon = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
    ASSERT_NE(icon, nullptr);
    // Asked for at 48 pixels; a style whose icon is smaller gives its largest size.
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_LE(icon->pixmap().width(), 48);
    EXPECT_EQ(icon->alignment(), Qt::AlignCenter);

    EXPECT_EQ(layout->itemAt(2)->widget(), title_label(page));
    EXPECT_EQ(layout->itemAt(3)->widget(), detail_label(page));
    for (QLabel* label : {title_label(page), detail_label(page)}) {
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_EQ(label->parentWidget(), page);
    }
    EXPECT_EQ(title_label(page)->text(), "Title");
    EXPECT_EQ(detail_label(page)->text(), "Detail");
    // isHidden tells whether the label itself was hidden; isVisible would also be false merely
    // because a parent is not on screen.
    EXPECT_FALSE(detail_label(page)->isHidden());

    // Without a detail text the label is hidden but stays in the layout, so the item positions are
    // the same for both kinds of page.
    QWidget* bare = window->_make_message_page("Only a title");
    EXPECT_TRUE(detail_label(bare)->isHidden());
    EXPECT_EQ(qobject_cast<QBoxLayout*>(bare->layout())->count(), 5);
}

TEST_F(GlimoraTest, PathsAndErrorTextsThatLookLikeMarkupAreShownAsTheyAre)
{
    // A legal path whose folders read as an image tag: as rich text it would make the label read a device.
    const QString path = QStringLiteral("/tmp/<img src=/dev/zero>/a.txt");
    // The test creates no such file, so the open ends in a message page with the path as its
    // detail.
    window->open_file(path);
    QWidget* page = window->_tabs->currentWidget();
    EXPECT_EQ(title_label(page)->textFormat(), Qt::PlainText);
    EXPECT_EQ(detail_label(page)->textFormat(), Qt::PlainText);
    EXPECT_EQ(detail_label(page)->text(), path);
    EXPECT_EQ(window->_path_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->_path_label->text(), "a.txt");
    EXPECT_EQ(window->_info_label->textFormat(), Qt::PlainText);

    // Tool tips render markup-looking text as rich text: they get the escaped form, which reads the same.
    for (const QString& tip : {window->_tabs->tabToolTip(0), window->_path_label->toolTip()}) {
        EXPECT_FALSE(tip.contains("<img"));
        QTextDocument shown;
        // Reading the tip as HTML and taking its plain text back shows that the escaping loses no
        // character of the path.
        shown.setHtml(tip);
        EXPECT_EQ(shown.toPlainText(), path);
    }
    // A lone ampersand does not look like markup, so the text must come back unchanged: a tool tip
    // shown as plain text would display an escaped "&amp;" literally.
    EXPECT_EQ(plain_tool_tip("/data/R&D notes (v2).txt"), "/data/R&D notes (v2).txt");
    EXPECT_EQ(plain_tool_tip("/data/plain.txt"), "/data/plain.txt");
}

TEST_F(GlimoraTest, TheWelcomeTabHasNoCloseButtonNoToolTipAndAnEmptyRecord)
{
    QWidget* page = window->_welcome_page;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(title_label(page)->text(), "No file open");
    EXPECT_EQ(detail_label(page)->text(),
              "Double-click a file in the Explorer, right-click → Preview, drag & drop a file here, or use the "
              "Open button to preview a file.");
    EXPECT_EQ(window->_tabs->tabText(0), "Welcome");
    EXPECT_EQ(window->_tabs->tabToolTip(0), "");
    EXPECT_EQ(window->_tabs->tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    // The lookup result is dereferenced, so the welcome page must have a record of its own, equal
    // to a default-constructed one.
    EXPECT_EQ(*window->_tab_meta.find(page), TabRecord{});

    // A second call only re-activates it.
    window->_add_welcome_tab();
    EXPECT_EQ(window->_tabs->count(), 1);
    EXPECT_EQ(window->_welcome_page, page);
    EXPECT_EQ(window->_tab_meta.size(), 1u);
}

// Removal drops the tab and its record but not the widget, which the next _add_welcome_tab puts
// back. The QPointer would turn null if the page were deleted.
TEST_F(GlimoraTest, RemovingTheWelcomeTabKeepsItsPage)
{
    QPointer<QWidget> page = window->_welcome_page;
    window->_remove_welcome_tab();
    EXPECT_EQ(window->_tabs->count(), 0);
    EXPECT_TRUE(window->_tab_meta.empty());
    // Removing the tab when it is already gone must do nothing.
    window->_remove_welcome_tab();
    // A page given to deleteLater would still look alive until deferred deletes run, so they are
    // run before the check.
    flush_deferred_deletes();
    EXPECT_FALSE(page.isNull());

    window->_add_welcome_tab();
    EXPECT_EQ(window->_tabs->widget(0), page.data());
    // Putting the page back makes a new tab, so the absence of a close button has to be
    // established again.
    EXPECT_EQ(window->_tabs->tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
}

TEST_F(GlimoraTest, AMessageTabReplacesTheWelcomeTabAndRefreshesTheWindow)
{
    // The detail is empty here, so the page falls back to showing the path.
    window->_add_message_tab("Something went wrong", "", "/data/folder/file.txt");
    ASSERT_EQ(window->_tabs->count(), 1);
    QWidget* page = window->_tabs->currentWidget();
    EXPECT_EQ(detail_label(page)->text(), "/data/folder/file.txt");
    EXPECT_EQ(window->_tabs->tabText(0), "file.txt");
    EXPECT_EQ(window->_tabs->tabToolTip(0), "/data/folder/file.txt");
    EXPECT_NE(window->_tabs->tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    // No open_file call is involved: adding the message tab must itself bring the path label up to
    // date.
    EXPECT_EQ(window->_path_label->text(), "file.txt");
}
