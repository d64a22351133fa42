/*
 * Shows a Markdown file as source and as rendered text, and keeps what the rendering loads within
 * bounds. A load reads the text once, gives all of it to the source page and a head within the
 * render budget to the browser. Images and linked Markdown files then come in through
 * loadResource, which reads local regular files up to a size limit and answers with an empty
 * result for the rest. A followed link changes the browser alone, not the view's path or source
 * text.
 */
#include "markdown_parts.h"

#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/source_editor.h>
#include <korvat/toolboxes/glimora/progress_dialog.h>
#include <korvat/utils/code_points.h>
#include <korvat/utils/native_path.h>

#include <QBuffer>
#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::notarel {

namespace {

// A URL without a scheme, such as "img/a.png", counts as a path; one with a scheme other than
// file, such as http, has no local path, so nothing is fetched for it.
std::optional<QString> local_path(const QUrl& url)
{
    if (url.scheme().isEmpty())
        return url.path();
    if (url.isLocalFile())
        return utils::path_from_file_url(url);
    return std::nullopt;
}

// Stands in for every image that is not read: Qt's image handler would otherwise load a missing
// image from the path itself, outside loadResource, with no check at all.
QImage empty_image()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it has to be filled to be invisible.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

std::optional<QByteArray> read_regular_file(const QString& path, std::int64_t max_bytes)
{
    try {
        RegularFile file(path);
        if (file.size() > max_bytes)
            return std::nullopt;
        // The limit is passed again because the file may have grown since its size was taken.
        return file.read_head(max_bytes);
    } catch (const OsError&) {
        return std::nullopt;
    }
}

QVariant SafeTextBrowser::loadResource(int type, const QUrl& name)
{
    std::optional<QByteArray> bytes;
    if (const auto path = local_path(name); path && !path->isEmpty())
        bytes = read_regular_file(*path, MAX_RESOURCE_BYTES);
    if (type == QTextDocument::ImageResource) {
        const QImage image = bytes ? load_image(*bytes) : QImage();
        return image.isNull() ? empty_image() : image;
    }
    // Markdown goes back as decoded text, which doSetSource takes with toString(). A file that
    // could not be read falls through to the empty array and shows as an empty page.
    if (type == QTextDocument::MarkdownResource && bytes)
        return _decode(*bytes);
    // An empty but valid result: an invalid one would let the document read the path itself.
    return bytes ? *bytes : QByteArray();
}

QImage SafeTextBrowser::load_image(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Images of one document share this budget of 134,217,728 bytes. At 4 bytes a pixel, a 4000 x
    // 4000 image takes 64,000,000, so two fit and a third is refused with 6,217,728 left.
    const std::int64_t left = MAX_IMAGE_BYTES - _image_bytes;
    // The header tells the size: an image that cannot fit is refused before it is decoded.
    if (const QSize size = reader.size(); size.isValid() && std::int64_t(size.width()) * size.height() * 4 > left)
        return {};
    QImage image = reader.read();
    // The check before decoding assumes 4 bytes a pixel and is skipped when the header gives no
    // size. The decoded image may need more, so its real size is tested before it is counted.
    if (image.isNull() || image.sizeInBytes() > left)
        return {};
    _image_bytes += image.sizeInBytes();
    return image;
}

bool SafeTextBrowser::show_markdown(const QString& text)
{
    const qsizetype length = render_length(text);
    QTextDocument* const shown = document();
    auto* doc = new QTextDocument(this); // the browser as parent: resources are loaded through it
    // A new document starts with Qt's defaults, so the look of the shown one is carried over.
    doc->setDefaultFont(shown->defaultFont());
    doc->setDefaultTextOption(shown->defaultTextOption());
    doc->setDefaultStyleSheet(shown->defaultStyleSheet());
    doc->setDocumentMargin(shown->documentMargin());
    doc->setMarkdown(length < text.size() ? text.left(length) : text);
    // What earlier documents loaded no longer counts, and links no longer resolve against a
    // Markdown file followed before; doSetSource sets its own base after this call.
    _image_bytes = 0;
    _markdown_source = QUrl();
    // The browser deletes only the document it made itself; a document made here goes once replaced.
    const bool made_here = shown->parent() == this;
    // The parent had to be read before this call, which may delete the shown document.
    setDocument(doc);
    if (made_here)
        shown->deleteLater();
    return length < text.size();
}

void SafeTextBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType type)
{
    // Qt's own test for a link whose type is not given.
    const QString file = name.fileName();
    const bool markdown = type == QTextDocument::MarkdownResource ||
        (type == QTextDocument::UnknownResource &&
         (file.endsWith(QLatin1String(".md")) || file.endsWith(QLatin1String(".mkd")) ||
          file.endsWith(QLatin1String(".markdown"))));
    if (!markdown) {
        QTextBrowser::doSetSource(name, type);
        return;
    }
    const QUrl base = _markdown_source.isValid() ? _markdown_source : source();
    const QUrl url = base.isValid() && name.isRelative() ? base.resolved(name) : name;
    show_markdown(loadResource(QTextDocument::MarkdownResource, url).toString());
    // This must follow show_markdown, which clears the field.
    _markdown_source = url;
    if (url.hasFragment())
        scrollToAnchor(url.fragment());
}

// ---- MarkdownView -----------------------------------------------------------------------------

MarkdownView::MarkdownView(QWidget* parent)
    : QWidget(parent)
{
    auto* bar = new QWidget(this);
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(8, 6, 8, 2);
    bar_layout->setSpacing(4);

    _mode_group = new QButtonGroup(this);
    _mode_group->setExclusive(true);
    _src_btn = new QPushButton(QStringLiteral("Source"), bar);
    _src_btn->setCheckable(true);
    _src_btn->setChecked(true);
    _preview_btn = new QPushButton(QStringLiteral("Rendered"), bar);
    _preview_btn->setCheckable(true);
    // The ids must equal the page indexes in the stack, since a clicked id is used directly as an
    // index; the pages are therefore added below in the same order, source first.
    _mode_group->addButton(_src_btn, MODE_SOURCE);
    _mode_group->addButton(_preview_btn, MODE_PREVIEW);
    connect(_mode_group, &QButtonGroup::idClicked, this, &MarkdownView::_on_mode_selected);

    bar_layout->addWidget(_src_btn);
    bar_layout->addWidget(_preview_btn);
    bar_layout->addWidget(new QLabel(QStringLiteral("Markdown"), bar), 1);

    _stack = new QStackedWidget(this);
    _source = new scrivane::SourceEditor(this);
    _source->setReadOnly(true);
    _source->setLineWrapMode(QPlainTextEdit::NoWrap);
    _source->setFont(scrivane::source_font());
    _source->setFrameShape(QFrame::NoFrame);
    _rendered = new SafeTextBrowser(this);
    // Links to web addresses open in the desktop's browser instead of being loaded here.
    _rendered->setOpenExternalLinks(true);
    _rendered->setFrameShape(QFrame::NoFrame);
    _stack->addWidget(_source);
    _stack->addWidget(_rendered);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(_stack, 1);
}

void MarkdownView::load_markdown(const QString& file_path)
{
    _file_path = file_path;
    std::optional<PreviewProgress> progress; // closed on every way out, an exception included
    // Small files load without a dialog.
    if (file_size_or_zero(file_path) > LARGE_FILE_BYTES) {
        progress.emplace(this, QStringLiteral("Loading Markdown"),
                         QStringLiteral("Rendering ") + QFileInfo(file_path).fileName() + QStringLiteral("…"));
    }
    // Reading comes before either view is touched, so when it throws both still show the previous
    // text.
    const TextPreview preview = _read_text_preview(file_path);
    _truncated = preview.truncated;
    _source->setPlainText(preview.text);
    _render_cut = _rendered->show_markdown(preview.text);
    _source->verticalScrollBar()->setValue(0);
    _rendered->verticalScrollBar()->setValue(0);
    set_mode(MODE_PREVIEW);
}

void MarkdownView::set_mode(int mode)
{
    // An unknown mode has no button, which is found out before the button or the page changes.
    QAbstractButton* button = _mode_group->button(mode);
    if (!button)
        throw std::out_of_range("no Markdown view mode " + std::to_string(mode));
    button->setChecked(true);
    // Checking a button from code does not emit idClicked, so the page has to be switched here as
    // well.
    _stack->setCurrentIndex(mode);
}

QTextBrowser* MarkdownView::rendered_view() const
{
    return _rendered;
}

int MarkdownView::mode() const
{
    return _stack->currentIndex();
}

MarkdownViewInfo MarkdownView::info() const
{
    // The characters are counted anew at each call from the source page, so neither a shortened
    // rendering nor a followed link changes the number.
    return {_file_path, _truncated, utils::code_point_count(_source->toPlainText()), _render_cut};
}

// Runs when the user clicks a mode button; the exclusive group has already moved the check mark,
// so the page is all that is left to switch.
void MarkdownView::_on_mode_selected(int mode_id)
{
    _stack->setCurrentIndex(mode_id);
}

} // namespace korvat::toolboxes::glimora::handlers::notarel
