/*
 * Supplies the defaults of the handler contract: files are matched by extension, view operations
 * do nothing, and the queries report no zoom, no transform, a default orientation and an empty
 * status line. A handler overrides what its view can really do; creating a view and loading a file
 * have no default.
 */
#include <korvat/toolboxes/glimora/base.h>

#include <QFileInfo>

namespace korvat::toolboxes::glimora {

QString last_extension(const QString& file_path)
{
    const QString file_name = QFileInfo(file_path).fileName();
    qsizetype start = 0;
    while (start < file_name.size() && file_name.at(start) == u'.')
        ++start;
    // In ".tar.gz" start is 1 and the last dot is at 4, which gives ".gz". In ".bashrc" the last
    // dot is at 0, before start, and without a dot the index is -1, so both return "".
    const qsizetype dot = file_name.lastIndexOf(u'.');
    if (dot < start)
        return {};
    return file_name.mid(dot).toLower();
}

BasePreviewHandler::BasePreviewHandler(QString name_, QString display_name_, QStringList extensions_)
    : name(std::move(name_))
    , display_name(std::move(display_name_))
    , extensions(std::move(extensions_))
{
}

BasePreviewHandler::~BasePreviewHandler() = default;

bool BasePreviewHandler::supports(const QString& file_path) const
{
    const QString ext = last_extension(file_path);
    // The comparison is case-sensitive, so an entry of `extensions` with a capital letter would
    // not match.
    return !ext.isEmpty() && extensions.contains(ext);
}

void BasePreviewHandler::cleanup(QWidget*)
{
}
bool BasePreviewHandler::supports_zoom(QWidget*)
{
    return false;
}
bool BasePreviewHandler::supports_transform(QWidget*)
{
    return false;
}
void BasePreviewHandler::zoom_in(QWidget*)
{
}
void BasePreviewHandler::zoom_out(QWidget*)
{
}
void BasePreviewHandler::fit_to_window(QWidget*)
{
}
void BasePreviewHandler::reset_view(QWidget*)
{
}
void BasePreviewHandler::flip_vertical(QWidget*)
{
}
void BasePreviewHandler::flip_horizontal(QWidget*)
{
}
void BasePreviewHandler::transpose(QWidget*)
{
}
void BasePreviewHandler::rotate_90(QWidget*)
{
}
TransformState BasePreviewHandler::transform_state(QWidget*)
{
    return {};
}
QString BasePreviewHandler::status_text(QWidget*)
{
    return {};
}

} // namespace korvat::toolboxes::glimora
