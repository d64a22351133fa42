/*
 * Tests script a handler's answers through function members, drive the window, then read one
 * shared call list to see which handler was asked what, on which widget and in which order. SetUp
 * installs a registry factory before it builds the window, so the window gets its handlers from
 * there. The registry owns them, and the fixture keeps plain pointers for scripting. TearDown
 * deletes the window, flushes deferred deletes and then restores the previous factory. The
 * handlers write to the fixture's list by reference, so it has to outlive them.
 */
#pragma once
// Shared fixtures of the window tests: fake handlers that record their calls, a window subclass that
// opens the internals to the tests, and a temporary folder of files.

#include <korvat/toolboxes/glimora/glimora.h>
#include <korvat/toolboxes/glimora/handler_registry.h>
#include <korvat/toolboxes/glimora/internal.h>

#include <support/log_capture.h>
#include <support/qt_printers.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvat::test {

using toolboxes::glimora::BasePreviewHandler;
using toolboxes::glimora::Glimora;
using toolboxes::glimora::PreviewHandlerRegistry;
using toolboxes::glimora::TransformState;

/// One handler call as a fake handler saw it.
struct Call {
    QString handler;
    QString op;
    // Null for create_widget, which is recorded before a widget exists.
    QWidget* widget = nullptr;
    // Compares the widget's address too, so an expected list also proves which view was acted on.
    bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Call.
// The cast prints the widget as a plain address.
inline void PrintTo(const Call& call, std::ostream* os)
{
    *os << qPrintable(call.handler) << "." << qPrintable(call.op) << "(" << static_cast<const void*>(call.widget)
        << ")";
}

/// A handler whose every operation is recorded and can be scripted: an unset behaviour does what
/// the base class does (create_widget makes a plain QWidget, load_file succeeds).
class FakeHandler : public BasePreviewHandler {
public:
    // The list is taken by reference and may be shared by several handlers, which keeps their
    // calls in one common order.
    FakeHandler(QString handler_name, QString handler_display_name, QStringList handler_extensions,
                std::vector<Call>& log)
        : BasePreviewHandler(std::move(handler_name), std::move(handler_display_name), std::move(handler_extensions))
        , _log(log)
    {
    }

    // The hooks run after the call was recorded, so one that throws still leaves its entry in the
    // list. They can be replaced between calls.
    std::function<QWidget*(QWidget*)> on_create;
    std::function<void(QWidget*, const QString&)> on_load;
    std::function<void(QWidget*)> on_cleanup;
    std::function<bool(QWidget*)> on_supports_zoom;
    std::function<bool(QWidget*)> on_supports_transform;
    std::function<TransformState(QWidget*)> on_transform_state;
    std::function<QString(QWidget*)> on_status_text;
    /// Every view operation (zoom_in ... rotate_90, fit_to_window), by name.
    std::function<void(const QString&, QWidget*)> on_view;

    QWidget* create_widget(QWidget* parent = nullptr) override
    {
        record("create_widget", nullptr);
        return on_create ? on_create(parent) : new QWidget(parent);
    }
    // The path is stored before the hook runs, so a load scripted to fail is listed as well.
    void load_file(QWidget* widget, const QString& file_path) override
    {
        record("load_file", widget);
        loaded_paths.append(file_path);
        if (on_load)
            on_load(widget, file_path);
    }
    // Records the call but does not delete the widget.
    void cleanup(QWidget* widget) override
    {
        record("cleanup", widget);
        if (on_cleanup)
            on_cleanup(widget);
    }
    // Without a script the answer is no, so a test that needs the zoom actions enabled has to set
    // the hook before it opens a file.
    bool supports_zoom(QWidget* widget) override
    {
        record("supports_zoom", widget);
        return on_supports_zoom ? on_supports_zoom(widget) : false;
    }
    bool supports_transform(QWidget* widget) override
    {
        record("supports_transform", widget);
        return on_supports_transform ? on_supports_transform(widget) : false;
    }
    TransformState transform_state(QWidget* widget) override
    {
        record("transform_state", widget);
        return on_transform_state ? on_transform_state(widget) : TransformState{};
    }
    QString status_text(QWidget* widget) override
    {
        record("status_text", widget);
        return on_status_text ? on_status_text(widget) : QString();
    }
    void zoom_in(QWidget* w) override { view("zoom_in", w); }
    void zoom_out(QWidget* w) override { view("zoom_out", w); }
    void fit_to_window(QWidget* w) override { view("fit_to_window", w); }
    void reset_view(QWidget* w) override { view("reset_view", w); }
    void flip_vertical(QWidget* w) override { view("flip_vertical", w); }
    void flip_horizontal(QWidget* w) override { view("flip_horizontal", w); }
    void transpose(QWidget* w) override { view("transpose", w); }
    void rotate_90(QWidget* w) override { view("rotate_90", w); }

    // Paths in load order. Clearing the shared call list does not clear this one.
    QStringList loaded_paths;

private:
    void record(const char* op, QWidget* widget) { _log.push_back(Call{name, QString::fromLatin1(op), widget}); }
    // Common path of the view operations. Passing the name on lets a single hook script all of
    // them, telling them apart by text.
    void view(const char* op, QWidget* widget)
    {
        record(op, widget);
        if (on_view)
            on_view(QString::fromLatin1(op), widget);
    }

    std::vector<Call>& _log;
};

/// The window with its internals reachable from the tests.
class TestGlimora : public Glimora {
public:
    using Glimora::Glimora;

    using Glimora::closeEvent;
    using Glimora::dragEnterEvent;
    using Glimora::dragMoveEvent;
    using Glimora::dropEvent;

    using Glimora::_add_message_tab;
    using Glimora::_add_welcome_tab;
    using Glimora::_close_tab;
    using Glimora::_current_tab_meta;
    using Glimora::_dispatch_view;
    using Glimora::_draw_folder;
    using Glimora::_draw_reset;
    using Glimora::_draw_rotate;
    using Glimora::_draw_transform;
    using Glimora::_draw_zoom;
    using Glimora::_find_tab_by_path;
    using Glimora::_folder_icon;
    using Glimora::_make_message_page;
    using Glimora::_on_open_clicked;
    using Glimora::_paths_from_text;
    using Glimora::_remove_welcome_tab;
    using Glimora::_reset_icon;
    using Glimora::_rotate_icon;
    using Glimora::_rotation_label;
    using Glimora::_shorten_title;
    using Glimora::_tab_title;
    using Glimora::_transform_icon;
    using Glimora::_update_status;
    using Glimora::_zoom_icon;

    using Glimora::_flip_h_action;
    using Glimora::_flip_v_action;
    using Glimora::_info_label;
    using Glimora::_open_action;
    using Glimora::_path_label;
    using Glimora::_registry;
    using Glimora::_reset_action;
    using Glimora::_rotate_90_action;
    using Glimora::_tab_meta;
    using Glimora::_tabs;
    using Glimora::_toolbar;
    using Glimora::_transpose_action;
    using Glimora::_welcome_page;
    using Glimora::_zoom_in_action;
    using Glimora::_zoom_out_action;
};

// deleteLater only posts an event, which normally waits for an event loop. A null receiver
// delivers the pending deletions of all objects at once.
inline void flush_deferred_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// A window whose registry holds two fake handlers: "fake" (Fake) for .txt and .dat files and
/// "other" (Other) for .img files; and a temporary folder for fixture files.
class GlimoraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The factory captures this fixture, so it must not stay installed after the test. Each
        // registry it builds points fake and other at its own new handlers.
        previous_factory = Glimora::set_registry_factory([this] {
            auto registry = std::make_unique<PreviewHandlerRegistry>();
            auto first =
                std::make_unique<FakeHandler>(QStringLiteral("fake"), QStringLiteral("Fake"),
                                              QStringList{QStringLiteral(".txt"), QStringLiteral(".dat")}, calls);
            auto second = std::make_unique<FakeHandler>(QStringLiteral("other"), QStringLiteral("Other"),
                                                        QStringList{QStringLiteral(".img")}, calls);
            // The plain pointers have to be taken before the moves below, which leave the unique
            // pointers empty.
            fake = first.get();
            other = second.get();
            registry->register_handler(std::move(first));
            registry->register_handler(std::move(second));
            ++registries_built;
            return registry;
        });
        window = new TestGlimora();
        // Drops whatever was recorded while the window was built, so tests start from an empty
        // list.
        calls.clear();
    }

    void TearDown() override
    {
        // The QPointer turns null when the window is destroyed, so a test may have deleted it
        // already; deleting null does nothing.
        delete window.data();
        flush_deferred_deletes();
        Glimora::set_registry_factory(previous_factory);
    }

    /// Creates `relative` below the temporary folder (with its folders) and returns its absolute path.
    QString file(const QString& relative, const QByteArray& content = "content\n")
    {
        const QString path = dir.filePath(relative);
        // Opening a file for writing does not create missing folders, so they are made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // GoogleTest's fatal assertions need a function returning void, so a failure here is
        // thrown instead.
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot create fixture file");
        f.write(content);
        return path;
    }
    QString folder(const QString& relative)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    /// The calls recorded since the last clear, as "handler.op" texts.
    QStringList call_names() const
    {
        QStringList names;
        // Leaves the widget out; compare the calls themselves where the view matters.
        for (const Call& c : calls)
            names.append(c.handler + u'.' + c.op);
        return names;
    }

    QWidget* page_of(const QString& path) const { return window->_find_tab_by_path(path); }
    QString current_title() const { return window->_tabs->tabText(window->_tabs->currentIndex()); }

    QTemporaryDir dir;
    std::vector<Call> calls;
    // Not owned: valid as long as the registry that holds the handler.
    FakeHandler* fake = nullptr;
    FakeHandler* other = nullptr;
    int registries_built = 0;
    QPointer<TestGlimora> window;
    Glimora::RegistryFactory previous_factory;
};

} // namespace korvat::test
