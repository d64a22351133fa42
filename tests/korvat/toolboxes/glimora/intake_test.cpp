// File intake: the Open dialog, drag and drop, and the errors they must keep from the event loop.
#include "glimora_fixture.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;

namespace {

struct DialogCall {
    QWidget* parent;
    QString caption;
    QString folder;
};

// Installs a scripted Open dialog for the test's duration; it answers with file URLs, as the dialog does.
class ScriptedDialog {
public:
    // Installing a dialog returns the one before it, which is kept for the destructor. The
    // function captures this, so the object must stay where it is while installed. calls is
    // declared before _previous and therefore exists before the function that fills it is
    // installed.
    explicit ScriptedDialog(QList<QUrl> answer)
        : _previous(
              Glimora::set_open_dialog([this, answer](QWidget* parent, const QString& caption, const QString& folder) {
                  calls.push_back(DialogCall{parent, caption, folder});
                  return answer;
              }))
    {
    }
    // Puts the earlier dialog back, so the tests use a block to limit how long a script is in
    // force.
    ~ScriptedDialog() { Glimora::set_open_dialog(_previous); }

    std::vector<DialogCall> calls;

private:
    Glimora::OpenDialog _previous;
};

QList<QUrl> local_urls(const QStringList& paths)
{
    QList<QUrl> list;
    for (const QString& path : paths)
        list.append(QUrl::fromLocalFile(path));
    return list;
}

// The caller owns the data; the events get a bare pointer, so it has to live until the drag or
// drop has been handled.
std::unique_ptr<QMimeData> urls(const QList<QUrl>& list)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(list);
    return mime;
}

std::unique_ptr<QMimeData> text(const QString& value)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setText(value);
    return mime;
}

struct DragResult {
    bool enter_accepted;
    bool move_accepted;
};

// Sends an enter and then a move with the same data, and reports each answer separately because
// the window decides on both.
DragResult drag(TestGlimora& window, const QMimeData* mime)
{
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    window.dragEnterEvent(&enter);
    QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    window.dragMoveEvent(&move);
    return {enter.isAccepted(), move.isAccepted()};
}

bool drop(TestGlimora& window, const QMimeData* mime)
{
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    window.dropEvent(&event);
    // The result is whether the window accepted the drop, not how many files it opened.
    return event.isAccepted();
}

} // namespace

TEST_F(GlimoraTest, TextNamesTheExistingFilesOfItsLines)
{
    const QString a = file("a.txt");
    const QString b = file("b.txt");
    const QString target = file("target.txt");
    const QString link = dir.filePath("link.txt");
    // Without a real link the link case below would prove nothing. It expects the link's own path,
    // not that of its target.
    ASSERT_TRUE(QFile::link(target, link));
    const QString sub = folder("sub");

    struct Case {
        const char* name;
        QString text;
        QStringList expected;
    };
    // Lines are trimmed, and those that are empty, missing or a folder fall out. What remains is
    // returned as written: duplicates stay, and a relative path is not made absolute.
    std::vector<Case> cases{
        {"empty", "", {}},
        {"null", QString(), {}},
        {"padded line, empty line, missing file, folder",
         "  " + a + "\t\n\n" + dir.filePath("missing.txt") + "\n" + sub + "\n",
         {a}},
        {"duplicates stay", a + "\n" + a, {a, a}},
        {"symbolic link", link, {link}},
        {"relative line", "sub/../a.txt", {"sub/../a.txt"}},
    };
    // Each separator stands between the two paths and also at the end, so the cases show too that
    // a trailing one adds no path.
    for (const auto& [separator, name] : std::vector<std::pair<QString, const char*>>{{"\n", "LF"},
                                                                                      {"\r\n", "CRLF"},
                                                                                      {"\r", "CR"},
                                                                                      {"\v", "VT"},
                                                                                      {"\f", "FF"},
                                                                                      {QString(QChar(0x1c)), "FS"},
                                                                                      {QString(QChar(0x1d)), "GS"},
                                                                                      {QString(QChar(0x1e)), "RS"},
                                                                                      {QString(QChar(0x85)), "NEL"},
                                                                                      {QString(QChar(0x2028)), "LS"},
                                                                                      {QString(QChar(0x2029)), "PS"}}) {
        cases.push_back({name, a + separator + b + separator, {a, b}});
    }

    const QString saved = QDir::currentPath();
    // The relative case is looked up from the current directory. That is shared by the whole
    // process, so it is put back below; the loop uses EXPECT, so a mismatch does not skip that
    // step.
    QDir::setCurrent(dir.path());
    for (const Case& c : cases)
        EXPECT_EQ(TestGlimora::_paths_from_text(c.text), c.expected) << c.name;
    QDir::setCurrent(saved);
}

TEST_F(GlimoraTest, DroppedFileUrlsOpenInTheirOrder)
{
    const QString a = file("a.txt");
    const QString b = file("b.img");
    // The web link between the two files is passed over and does not stop the second one from
    // opening.
    const auto mime = urls({QUrl::fromLocalFile(b), QUrl("https://example.org/x.txt"), QUrl::fromLocalFile(a)});
    EXPECT_TRUE(drag(*window, mime.get()).enter_accepted);
    EXPECT_TRUE(drop(*window, mime.get()));
    EXPECT_EQ(other->loaded_paths, QStringList{b});
    EXPECT_EQ(fake->loaded_paths, QStringList{a});
    EXPECT_EQ(window->_tabs->tabText(0), "b.img");
    EXPECT_EQ(window->_tabs->tabText(1), "a.txt");
    // Each opened file becomes current, so the last one stays in front.
    EXPECT_EQ(window->_tabs->currentIndex(), 1);
}

TEST_F(GlimoraTest, ADroppedFolderGetsTheMessageTab)
{
    const QString sub = folder("sub");
    const auto mime = urls({QUrl::fromLocalFile(sub)});
    // A folder given as a URL is passed on and gets a tab, whereas a folder named in dropped text
    // is skipped.
    EXPECT_TRUE(drop(*window, mime.get()));
    EXPECT_EQ(window->_current_tab_meta()->file_path, sub);
    EXPECT_EQ(window->_tabs->currentWidget()->findChild<QLabel*>("glimoraMessageTitle")->text(),
              "Preview is not supported for this file type.");
}

TEST_F(GlimoraTest, UrlsWinOverTheTextOfTheSameDrop)
{
    const QString a = file("a.txt");
    const QString b = file("b.txt");
    auto mime = urls({QUrl::fromLocalFile(a)});
    mime->setText(b);
    EXPECT_TRUE(drop(*window, mime.get()));
    // The file named in the text is not loaded in addition.
    EXPECT_EQ(fake->loaded_paths, QStringList{a});
}

TEST_F(GlimoraTest, AWebLinkIsAcceptedOnTheWayButItsDropOpensNothing)
{
    const auto mime = urls({QUrl("https://example.org/page.txt")});
    const DragResult dragged = drag(*window, mime.get());
    // While the drag is under way a URL is enough, even one that is not a local file. Only the
    // drop looks for something to open.
    EXPECT_TRUE(dragged.enter_accepted);
    EXPECT_TRUE(dragged.move_accepted);
    EXPECT_FALSE(drop(*window, mime.get()));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(window->_tabs->currentWidget(), window->_welcome_page);

    // Unless the drag's text names an existing file.
    const QString a = file("a.txt");
    auto with_text = urls({QUrl("https://example.org/page.txt")});
    with_text->setText(a);
    EXPECT_TRUE(drop(*window, with_text.get()));
    EXPECT_EQ(fake->loaded_paths, QStringList{a});
}

TEST_F(GlimoraTest, TextDragsAreAcceptedOnlyWhenTheyNameAFile)
{
    const QString a = file("a.txt");
    // Neither line names an existing file, so even the enter event is refused.
    const auto nothing = text("no such file\n" + dir.filePath("missing.txt"));
    const DragResult refused = drag(*window, nothing.get());
    EXPECT_FALSE(refused.enter_accepted);
    EXPECT_FALSE(refused.move_accepted);
    EXPECT_FALSE(drop(*window, nothing.get()));

    const auto named = text("   " + a + "  \n\n" + dir.filePath("missing.txt") + "\n" + folder("sub") + "\n");
    const DragResult accepted = drag(*window, named.get());
    EXPECT_TRUE(accepted.enter_accepted);
    EXPECT_TRUE(accepted.move_accepted);
    EXPECT_TRUE(drop(*window, named.get()));
    EXPECT_EQ(fake->loaded_paths, QStringList{a});
    EXPECT_EQ(window->_tabs->count(), 1);

    // A file named twice opens once; the second call re-activates its tab.
    window->open_file(file("b.txt"));
    const auto twice = text(a + "\n" + a);
    EXPECT_TRUE(drop(*window, twice.get()));
    EXPECT_EQ(fake->loaded_paths.count(a), 1);
    EXPECT_EQ(window->_tabs->currentWidget(), page_of(a));
}

TEST_F(GlimoraTest, TheOpenDialogStartsBesideTheCurrentFileAndOpensTheChosenOnesInOrder)
{
    const QString a = file("docs/a.txt");
    const QString b = file("docs/b.img");
    const QString c = file("other/c.txt");
    {
        ScriptedDialog dialog(local_urls({a, b, c}));
        window->_open_action->trigger();
        // Makes sure there is a call to read before the lines below index it.
        ASSERT_EQ(dialog.calls.size(), 1u);
        EXPECT_EQ(dialog.calls[0].parent, window.data());
        EXPECT_EQ(dialog.calls[0].caption, "Open Files");
        // No file is open yet, so the dialog starts in the home folder.
        EXPECT_EQ(dialog.calls[0].folder, QDir::homePath());
    }
    EXPECT_EQ(window->_tabs->count(), 3);
    // The .img file between these two went to the other handler.
    EXPECT_EQ(fake->loaded_paths, (QStringList{a, c}));
    EXPECT_EQ(window->_current_tab_meta()->file_path, c);

    // A cancelled dialog opens nothing; it started in the current file's folder.
    window->_tabs->setCurrentWidget(page_of(b));
    {
        ScriptedDialog dialog({});
        // This is the fixture's record of handler calls, not the dialog's own list; clearing it
        // lets the check below see only what follows.
        calls.clear();
        window->_on_open_clicked();
        EXPECT_EQ(dialog.calls[0].folder, dir.filePath("docs"));
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(window->_tabs->currentWidget(), page_of(b));
    }

    // A message tab for a refused file counts like a preview.
    window->open_file(dir.filePath("gone/missing.txt"));
    {
        ScriptedDialog dialog({});
        window->_on_open_clicked();
        EXPECT_EQ(dialog.calls[0].folder, dir.filePath("gone"));
    }
}

TEST_F(GlimoraTest, ErrorsThatOpenFileLetsThroughBecomeMessageTabsForDropsAndTheDialog)
{
    const QString a = file("a.txt");
    const QString b = file("b.img");
    const QString c = file("c.txt");
    // The handler for .img files now throws while its view is being made, before anything is
    // loaded.
    other->on_create = [](QWidget*) -> QWidget* { throw std::runtime_error("view could not be made"); };
    // Starts before the drop, so it catches the warnings of both parts of the test.
    LogCapture log;

    // Dropped: the failing file shows a message tab, the next file still opens.
    const auto mime = urls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
    // The drop counts as accepted although one of its files failed.
    EXPECT_TRUE(drop(*window, mime.get()));
    ASSERT_EQ(window->_tabs->count(), 2);
    QWidget* message = page_of(b);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->findChild<QLabel*>("glimoraMessageTitle")->text(), "Could not preview this file");
    EXPECT_EQ(message->findChild<QLabel*>("glimoraMessageDetail")->text(), "view could not be made");
    // The record of a message tab keeps the path, with null in its other two fields.
    EXPECT_EQ(*window->_tab_meta.find(message), (TabRecord{b, nullptr, nullptr}));
    // A message tab replaces the welcome page just as a preview does.
    EXPECT_EQ(window->_tabs->indexOf(window->_welcome_page), -1);
    EXPECT_EQ(fake->loaded_paths, QStringList{a});
    ASSERT_EQ(log.records(QtWarningMsg).size(), 1u);
    EXPECT_EQ(log.records(QtWarningMsg)[0].message, "Could not open " + b + ": view could not be made");

    // Chosen in the dialog: the same.
    fake->on_create = [](QWidget*) -> QWidget* { throw std::runtime_error("no room"); };
    {
        ScriptedDialog dialog(local_urls({c}));
        window->_open_action->trigger();
    }
    EXPECT_EQ(window->_tabs->count(), 3);
    EXPECT_EQ(window->_tabs->currentWidget()->findChild<QLabel*>("glimoraMessageDetail")->text(), "no room");
    EXPECT_EQ(window->_current_tab_meta()->file_path, c);
    // The log runs on from the drop: one warning from there and one from the dialog.
    EXPECT_EQ(log.records(QtWarningMsg).size(), 2u);
}
