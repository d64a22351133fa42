// File intake besides the host's file explorer: the Open dialog and drag and drop. Both only collect
// paths and hand each one to open_file.
#include <korvat/toolboxes/glimora/glimora.h>

#include <korvat/toolboxes/glimora/internal.h>
#include <korvat/utils/lines.h>
#include <korvat/utils/native_path.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QUrl>

#include <utility>

namespace korvat::toolboxes::glimora {

namespace {

Glimora::OpenDialog& open_dialog()
{
    static Glimora::OpenDialog dialog;
    return dialog;
}

} // namespace

Glimora::OpenDialog Glimora::set_open_dialog(OpenDialog dialog)
{
    return std::exchange(open_dialog(), std::move(dialog));
}

void Glimora::open_paths_guarded(const QStringList& paths)
{
    for (const QString& path : paths) {
        try {
            open_file(path);
        } catch (const std::exception& error) {
            // Drops and the Open dialog run inside the toolkit's event handling: an error that
            // open_file lets through is shown in a tab for that path, never thrown into the loop.
            qCWarning(lcGlimora, "Could not open %s: %s", qUtf8Printable(path), error.what());
            _add_message_tab(QStringLiteral("Could not preview this file"), error_text(error), absolute_path(path));
        }
    }
}

bool Glimora::offers_files(const QMimeData* mime)
{
    if (!mime)
        return false;
    return mime->hasUrls() || (mime->hasText() && !_paths_from_text(mime->text()).isEmpty());
}

void Glimora::_on_open_clicked()
{
    const std::optional<TabRecord> record = _current_tab_meta();
    const QString folder = record && !record->file_path.isEmpty() ? dir_name(record->file_path) : QDir::homePath();
    const QString caption = QStringLiteral("Open Files");
    // The dialog's URLs carry the chosen names' bytes; the paths that getOpenFileNames makes of them
    // lose the bytes of a name that is not UTF-8.
    const QList<QUrl> chosen = open_dialog() ? open_dialog()(this, caption, folder)
                                             : QFileDialog::getOpenFileUrls(this, caption, utils::file_url(folder));
    QStringList paths;
    for (const QUrl& url : chosen) {
        if (url.isLocalFile())
            paths.append(utils::path_from_file_url(url));
    }
    open_paths_guarded(paths);
}

QStringList Glimora::_paths_from_text(const QString& text)
{
    QStringList paths;
    for (const QString& line : utils::split_lines(text)) {
        const QString path = line.trimmed();
        if (!path.isEmpty() && utils::is_regular_file(path))
            paths.append(path);
    }
    return paths;
}

void Glimora::dragEnterEvent(QDragEnterEvent* event)
{
    guarded("Drag", [&] {
        if (offers_files(event->mimeData()))
            event->acceptProposedAction();
        else
            QMainWindow::dragEnterEvent(event);
    });
}

void Glimora::dragMoveEvent(QDragMoveEvent* event)
{
    guarded("Drag", [&] {
        if (offers_files(event->mimeData()))
            event->acceptProposedAction();
        else
            QMainWindow::dragMoveEvent(event);
    });
}

void Glimora::dropEvent(QDropEvent* event)
{
    guarded("Drop", [&] {
        const QMimeData* mime = event->mimeData();
        QStringList paths;
        if (mime && mime->hasUrls()) {
            for (const QUrl& url : mime->urls()) {
                if (url.isLocalFile())
                    paths.append(utils::path_from_file_url(url));
            }
        }
        if (paths.isEmpty() && mime && mime->hasText())
            paths = _paths_from_text(mime->text());
        open_paths_guarded(paths);
        if (!paths.isEmpty())
            event->acceptProposedAction();
        else
            QMainWindow::dropEvent(event);
    });
}

} // namespace korvat::toolboxes::glimora
