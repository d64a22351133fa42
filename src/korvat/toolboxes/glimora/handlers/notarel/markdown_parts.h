#pragma once
// Internal parts of the Markdown view, visible to its tests and benchmarks.

#include <korvat/toolboxes/glimora/handlers/notarel/notarel.h>

#include <QImage>
#include <QStringView>
#include <QTextBrowser>

#include <cstdint>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::notarel {

/// The number in decimal with its digits grouped in threes by ",", whatever the system locale says.
QString thousands(std::int64_t value);

/// Largest local file an image or link of a Markdown file may load (8 MiB).
inline constexpr std::int64_t MAX_RESOURCE_BYTES = 8 * 1024 * 1024;

/// Budget of what is handed to Qt's Markdown renderer, chosen so that rendering stays well within a
/// second whatever the shape of the text (see render_length):
/// - list items, quotes and table rows and cells, whose cost grows with the square of their number;
inline constexpr qsizetype RENDER_MAX_ITEMS = 4000;
/// - code points;
inline constexpr qsizetype RENDER_MAX_CHARS = 1000000;
/// - for each piece of text or span, the length of its block's text before it (at least the number
///   of pieces before it), which the import pays to lay out the block again at every piece: a
///   paragraph of 5,000 pieces of one character each, or one of 600 pieces and 50 KB;
inline constexpr std::int64_t RENDER_MAX_RUN_COST = 15000000;
/// - the sum of the squares of the lengths of unbroken words, which the layout pays for each word,
///   the more the narrower the view (about 22,000 characters in one word).
inline constexpr std::int64_t RENDER_MAX_WORD_COST = 500000000;

/// Decoded image memory one rendered document may hold; further images show as refused ones.
inline constexpr std::int64_t MAX_IMAGE_BYTES = 128 * 1024 * 1024;

/// How many UTF-16 units of `text` to render: all of it, or a head within the render budget. The
/// budget is counted by parsing the text with the parser of Qt's import, and the cut falls at the
/// start of the line where it runs out, or inside the first line when that line alone exceeds it;
/// never inside a character.
qsizetype render_length(QStringView text);

/// The text browser of the rendered mode. An image or link may name any local path; only regular
/// files up to MAX_RESOURCE_BYTES are read (a device such as /dev/zero would exhaust memory and a FIFO
/// would block the application), anything else yields no resource, and so do images beyond the
/// document's MAX_IMAGE_BYTES.
class SafeTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;

    /// Renders the head of `text` within the render budget into a new document, which then replaces
    /// the shown one: a shown document would lay itself out again after every piece the import adds.
    /// True when only a head was rendered.
    bool show_markdown(const QString& text);

protected:
    /// Linked Markdown files take the bounded way of show_markdown; everything else is Qt's.
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

private:
    QImage load_image(const QByteArray& data);

    QUrl _markdown_source; ///< the linked Markdown file shown, if any
    std::int64_t _image_bytes = 0; ///< decoded image memory of the shown document
};

/// The bytes of a regular file of at most `max_bytes`, or no value for anything else. Never blocks
/// on a FIFO or device.
std::optional<QByteArray> read_regular_file(const QString& path, std::int64_t max_bytes);

} // namespace korvat::toolboxes::glimora::handlers::notarel
