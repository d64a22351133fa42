// The window's construction, the road of one file to a tab, tab closing and the release of every
// preview when the window closes.
#include <korvat/toolboxes/glimora/glimora.h>

#include <korvat/toolboxes/glimora/handler_registry.h>
#include <korvat/toolboxes/glimora/internal.h>
#include <korvat/toolboxes/glimora/view_state_watch.h>
#include <korvat/utils/failure.h>
#include <korvat/utils/native_path.h>

#include <QCloseEvent>
#include <QDir>
#include <QTabWidget>

#include <utility>

namespace korvat::toolboxes::glimora {

Q_LOGGING_CATEGORY(lcGlimora, "korvat.toolboxes.glimora.Glimora")

namespace {

Glimora::RegistryFactory& registry_factory()
{
    static Glimora::RegistryFactory factory;
    return factory;
}

// Lets a live preview's handler release its view; a failure is only logged, since the tab goes anyway.
void release_preview(const TabRecord& record)
{
    if (!record.is_live_preview())
        return;
    try {
        record.handler->cleanup(record.widget);
    } catch (const std::exception& error) {
        qCWarning(lcGlimora, "Failed to clean up preview: %s", error.what());
    }
}

} // namespace

QString absolute_path(const QString& path)
{
    if (path.isEmpty())
        return path;
    // The current folder by its bytes: QDir::current() decodes a name that is not UTF-8 lossily.
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(utils::current_directory() + u'/' + path);
}

QString dir_name(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    QString head = path.left(slash + 1);
    qsizetype end = head.size();
    while (end > 0 && head.at(end - 1) == u'/')
        --end;
    return end == 0 ? head : head.left(end);
}

Glimora::RegistryFactory Glimora::set_registry_factory(RegistryFactory factory)
{
    return std::exchange(registry_factory(), std::move(factory));
}

Glimora::Glimora(QWidget* parent, QObject* app_context_, const QVariantMap& /*options*/)
    : QMainWindow(parent)
    , app_context(app_context_)
{
    setWindowTitle(QStringLiteral("File Preview"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(0, 0);
    _registry = registry_factory() ? registry_factory()() : build_default_registry();
    setAcceptDrops(true);
    _view_watch = std::make_unique<ViewStateWatch>();
    connect(_view_watch.get(), &ViewStateWatch::changed, _view_watch.get(),
            [this](QWidget* view) { guarded("Refreshing after a view change", [&] { on_view_state_changed(view); }); });
    _build_toolbar();
    _build_central();
    _build_statusbar();
    _add_welcome_tab();
}

Glimora::~Glimora()
{
    // Views are deleted with the QWidget base, after this window's members: drop their signals first.
    _view_watch.reset();
    // The tab set outlives this destructor's body (children go with the QWidget base): no signal of
    // it may reach a window that is half destroyed.
    if (_tabs)
        _tabs->disconnect(this);
}

void Glimora::_build_central()
{
    _tabs = new QTabWidget(this);
    _tabs->setTabsClosable(true);
    _tabs->setMovable(true);
    _tabs->setDocumentMode(true);
    _tabs->setUsesScrollButtons(true);
    connect(_tabs, &QTabWidget::tabCloseRequested, this,
            [this](int index) { guarded("Closing a tab", [&] { _close_tab(index); }); });
    connect(_tabs, &QTabWidget::currentChanged, this,
            [this](int index) { guarded("Refreshing for the current tab", [&] { _on_tab_changed(index); }); });
    setCentralWidget(_tabs);
}

void Glimora::open_file(const QString& file_path)
{
    const QString path = absolute_path(file_path);

    if (QWidget* page = _find_tab_by_path(path)) {
        _tabs->setCurrentWidget(page);
        return;
    }
    if (path.isEmpty() || !utils::is_regular_file(path)) {
        _add_message_tab(QString::fromLatin1(UNSUPPORTED_MESSAGE), utils::displayable_path(path), path);
        return;
    }
    BasePreviewHandler* handler = _registry->get_handler(path);
    if (!handler) {
        _add_message_tab(QString::fromLatin1(UNSUPPORTED_MESSAGE), utils::displayable_path(path), path);
        return;
    }

    _remove_welcome_tab();
    QWidget* widget = nullptr;
    try {
        widget = handler->create_widget(this);
    } catch (const std::exception&) {
        // The welcome tab is gone and no tab was added: never leave the window without a tab.
        if (_tabs->count() == 0)
            _add_welcome_tab();
        throw;
    }
    _view_watch->watch(widget);
    const int index = _tabs->addTab(widget, _tab_title(path));
    _tabs->setTabToolTip(index, plain_tool_tip(utils::displayable_path(path)));
    _tab_meta.set(widget, TabRecord{path, handler, widget});
    _tabs->setCurrentIndex(index);

    try {
        handler->load_file(widget, path);
    } catch (const std::exception& error) {
        qCCritical(lcGlimora, "Failed to preview %s with %s\n%s: %s", qUtf8Printable(path),
                   qUtf8Printable(handler->name), qUtf8Printable(utils::failure_type(error)), error.what());
        // Events may run while a view loads, so the tab may have moved: look it up again.
        const int failed = _tabs->indexOf(widget);
        if (failed != -1)
            _tabs->removeTab(failed);
        _tab_meta.take(widget);
        try {
            handler->cleanup(widget);
        } catch (const std::exception&) {
            // The view is going away anyway; its clean-up after a failed load is best effort.
        }
        widget->deleteLater();
        _add_message_tab(QStringLiteral("Could not preview this file"), error_text(error), path);
        return;
    }
    refresh_for_current_tab();
}

QWidget* Glimora::_find_tab_by_path(const QString& file_path) const
{
    for (const auto& [page, record] : _tab_meta.entries()) {
        if (record.file_path.isEmpty())
            continue;
        if (absolute_path(record.file_path) == file_path)
            return page;
    }
    return nullptr;
}

void Glimora::_close_tab(int index)
{
    QWidget* page = _tabs->widget(index);
    if (!page || page == _welcome_page)
        return;
    if (const std::optional<TabRecord> record = _tab_meta.take(page))
        release_preview(*record);
    _tabs->removeTab(index);
    page->deleteLater();
    if (_tabs->count() == 0)
        _add_welcome_tab();
    refresh_for_current_tab();
}

void Glimora::_on_tab_changed(int /*index*/)
{
    refresh_for_current_tab();
}

void Glimora::refresh_for_current_tab()
{
    _update_status();
    _update_view_actions();
    _sync_transform_buttons();
}

void Glimora::refresh_after_view_action()
{
    _update_status();
    _sync_transform_buttons();
}

void Glimora::on_view_state_changed(QWidget* view)
{
    if (!view || view != _tabs->currentWidget())
        return;
    const std::optional<TabRecord> record = _current_tab_meta();
    if (record && record->is_live_preview())
        refresh_after_view_action();
}

std::optional<TabRecord> Glimora::_current_tab_meta() const
{
    const QWidget* page = _tabs->currentWidget();
    if (!page)
        return std::nullopt;
    const TabRecord* record = _tab_meta.find(page);
    return record ? std::optional<TabRecord>(*record) : std::nullopt;
}

void Glimora::closeEvent(QCloseEvent* event)
{
    for (QWidget* page : _tab_meta.pages()) {
        if (const std::optional<TabRecord> record = _tab_meta.take(page))
            release_preview(*record);
    }
    QMainWindow::closeEvent(event);
}

} // namespace korvat::toolboxes::glimora
