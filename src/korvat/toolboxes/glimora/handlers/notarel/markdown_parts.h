#pragma once
// Internal parts of the Markdown view, visible to its tests and benchmarks.

#include <korvat/toolboxes/glimora/handlers/notarel/notarel.h>

#include <QStringView>
#include <QTextBrowser>

#include <cstdint>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::notarel {

/// The number in decimal with its digits grouped in threes by ",", whatever the system locale says.
QString thousands(std::int64_t value);

/// Largest local file an image or link of a Markdown file may load (8 MiB).
inline constexpr std::int64_t MAX_RESOURCE_BYTES = 8 * 1024 * 1024;

/// Budget of what is handed to Qt's Markdown renderer, chosen so that rendering stays within about
/// two seconds: list items plus table rows and cells (whose cost grows with their square), and code
/// points.
inline constexpr qsizetype RENDER_MAX_ITEMS = 4000;
inline constexpr qsizetype RENDER_MAX_CHARS = 1000000;

/// How many UTF-16 units of `text` to render: all of it, or the lines before the first line that
/// would exceed the render budget; when that is the first line, the longest head of it within the
/// budget.
qsizetype render_length(QStringView text);

/// The text browser of the rendered mode. An image or link may name any local path; only regular
/// files up to MAX_RESOURCE_BYTES are read (a device such as /dev/zero would exhaust memory and a FIFO
/// would block the application), anything else yields no resource.
class SafeTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;
};

/// The bytes of a regular file of at most `max_bytes`, or no value for anything else. Never blocks
/// on a FIFO or device.
std::optional<QByteArray> read_regular_file(const QString& path, std::int64_t max_bytes);

} // namespace korvat::toolboxes::glimora::handlers::notarel
