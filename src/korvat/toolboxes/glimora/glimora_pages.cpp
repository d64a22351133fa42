// The welcome and message pages, and the short titles of tabs.
#include <korvat/toolboxes/glimora/glimora.h>

#include <korvat/toolboxes/glimora/internal.h>
#include <korvat/utils/code_points.h>
#include <korvat/utils/native_path.h>

#include <QFileInfo>
#include <QLabel>
#include <QSet>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace korvat::toolboxes::glimora {

namespace {

// A title of 21 code points or more becomes its first 10, an ellipsis and its last 10, so a
// shortened title is 21 code points long.
constexpr qsizetype TITLE_MAX_CHARS = 20;
constexpr qsizetype TITLE_KEPT_CHARS = 10;

QLabel* page_label(const QString& text, QWidget* page)
{
    auto* label = new QLabel(page);
    // Paths and error texts are shown as they are: markup in them must neither render nor load.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString plain_tool_tip(const QString& text)
{
    // Qt renders a tool tip as rich text when it looks like markup. Such text is escaped and
    // wrapped, so a name like "<b>x</b>" shows literally; the pre style keeps its spaces and stops
    // line wrapping.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}

// Builds an information icon, a title and a detail line, centred between stretches of 2 above and
// 3 below, so the group sits a little above the middle. The caller adds the page to the tabs and
// stores its record.
QWidget* Glimora::_make_message_page(const QString& title, const QString& detail)
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(2);

    auto* icon = new QLabel(page);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    QLabel* title_label = page_label(title, page);
    title_label->setObjectName(QStringLiteral("glimoraMessageTitle"));
    layout->addWidget(title_label);

    QLabel* detail_label = page_label(detail, page);
    detail_label->setObjectName(QStringLiteral("glimoraMessageDetail"));
    detail_label->setVisible(!detail.isEmpty());
    layout->addWidget(detail_label);

    layout->addStretch(3);
    return page;
}

// The title is computed before addTab returns a new tab, so _tab_title compares it only with the
// other tabs. An empty detail falls back to the path.
void Glimora::_add_message_tab(const QString& title, const QString& detail, const QString& file_path)
{
    _remove_welcome_tab();
    QWidget* page = _make_message_page(title, detail.isEmpty() ? utils::displayable_path(file_path) : detail);
    const int index = _tabs->addTab(page, _tab_title(file_path));
    _tabs->setTabToolTip(index, plain_tool_tip(utils::displayable_path(file_path)));
    // The record has a path but no handler, so the status bar can name the file while the view
    // actions stay disabled.
    _tab_meta.set(page, TabRecord{file_path, nullptr, nullptr});
    _tabs->setCurrentIndex(index);
    // When this is the only tab, addTab already makes it current before its record is stored, and
    // setCurrentIndex then changes nothing. The direct refresh picks up the record.
    refresh_for_current_tab();
}

// The page is built on first use and kept for later, so a second call either activates its tab or
// adds the same page again.
void Glimora::_add_welcome_tab()
{
    if (!_welcome_page) {
        _welcome_page = _make_message_page(
            QStringLiteral("No file open"),
            QStringLiteral("Double-click a file in the Explorer, right-click → Preview, drag & drop a file here, "
                           "or use the Open button to preview a file."));
    }
    if (_tabs->indexOf(_welcome_page) != -1) {
        _tabs->setCurrentWidget(_welcome_page);
        return;
    }
    const int index = _tabs->addTab(_welcome_page, QStringLiteral("Welcome"));
    _tabs->setTabToolTip(index, QString());
    // Takes the close button off this tab.
    _tabs->tabBar()->setTabButton(index, QTabBar::RightSide, nullptr);
    // The empty path in this record makes _update_status clear the status bar.
    _tab_meta.set(_welcome_page, TabRecord{});
    _tabs->setCurrentIndex(index);
}

// removeTab does not delete the page, so _welcome_page stays valid for the next _add_welcome_tab.
// Does nothing when the page was never built or is not in a tab.
void Glimora::_remove_welcome_tab()
{
    if (!_welcome_page)
        return;
    const int index = _tabs->indexOf(_welcome_page);
    if (index == -1)
        return;
    _tab_meta.take(_welcome_page);
    _tabs->removeTab(index);
}

QString Glimora::_tab_title(const QString& file_path) const
{
    // A title shows the bytes of a name that is not UTF-8 as U+FFFD, as Qt shows such names elsewhere.
    const QString shown_path = utils::displayable_path(file_path);
    QString name = QFileInfo(shown_path).fileName();
    // A path that ends in a slash has no file name and is shown whole; an empty path becomes
    // "File".
    if (name.isEmpty())
        name = shown_path;
    if (name.isEmpty())
        name = QStringLiteral("File");
    const QString title = _shorten_title(name);

    // The comparison uses titles as displayed, so two long names that shorten to the same text
    // also count as a clash.
    QSet<QString> shown;
    for (int i = 0; i < _tabs->count(); ++i)
        shown.insert(_tabs->tabText(i));
    if (!shown.contains(title))
        return title;

    // With "notes.txt" already shown, /home/docs/notes.txt gets "docs / notes.txt". A file
    // directly under the root has no parent name and keeps the plain title.
    const QString parent = QFileInfo(dir_name(shown_path)).fileName();
    if (parent.isEmpty())
        return title;
    return _shorten_title(parent + QStringLiteral(" / ") + name);
}

QString Glimora::_shorten_title(const QString& text)
{
    // Counting code points rather than UTF-16 units keeps a surrogate pair from being split at
    // either cut.
    if (utils::code_point_prefix_length(text, TITLE_MAX_CHARS) >= text.size())
        return text;
    return text.left(utils::code_point_prefix_length(text, TITLE_KEPT_CHARS)) + QStringLiteral("…") +
        text.mid(utils::code_point_suffix_start(text, TITLE_KEPT_CHARS));
}

} // namespace korvat::toolboxes::glimora
