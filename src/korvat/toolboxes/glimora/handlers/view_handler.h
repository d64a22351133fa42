#pragma once
// The typed way to write a preview handler: ViewHandler<View> casts the host's bare widget to the
// handler's own view type once, with one policy for a widget of another type, and forwards every
// call to a typed operation.

#include <korvat/toolboxes/glimora/base.h>

#include <QString>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace korvat::toolboxes::glimora::handlers {

/// A preview handler whose views are all of type `View` (a QWidget subclass with Q_OBJECT and a
/// `View(QWidget* parent)` constructor).
///
/// A handler derives from `ViewHandler<MyView>`, passes its name, display name and extensions to the
/// constructor, implements `load` and overrides the typed operations it supports; every other one
/// keeps the host's default (no zoom, no transform, nothing to release, an empty status).
///
/// Each host entry point has one typed operation behind it, under a name of its own so that neither
/// hides the other: `load_file` → `load`, `cleanup` → `release`, `status_text` → `status`,
/// `supports_zoom` → `can_zoom`, `supports_transform` → `can_transform`, `transform_state` →
/// `transform`, and each view action `x` (`zoom_in`, `rotate_90` ...) → `on_x`.
///
/// A widget that is not a `View` (or nullptr) never reaches a typed operation:
/// - `load_file` throws std::invalid_argument, which the window reports as a failed load;
/// - `status_text` returns "", the capability queries false and `transform_state` the default record;
/// - `cleanup` and the view actions do nothing.
///
/// The host's entry points are final here, so the policy cannot drift between handlers.
template <class View>
class ViewHandler : public BasePreviewHandler {
    static_assert(std::is_base_of_v<QWidget, View>, "a preview view is a widget");

public:
    using BasePreviewHandler::BasePreviewHandler;

    /// A new `View`. Override to configure the view; the result must be a `View`.
    QWidget* create_widget(QWidget* parent = nullptr) override { return new View(parent); }

    void load_file(QWidget* widget, const QString& file_path) final
    {
        View* view = as_view(widget);
        if (!view)
            throw std::invalid_argument("the widget is not a view of the \"" + name.toStdString() + "\" handler");
        load(*view, file_path);
    }
    void cleanup(QWidget* widget) final
    {
        forward(widget, [this](View& v) { release(v); });
    }

    bool supports_zoom(QWidget* widget) final
    {
        return ask(widget, false, [this](const View& v) { return can_zoom(v); });
    }
    bool supports_transform(QWidget* widget) final
    {
        return ask(widget, false, [this](const View& v) { return can_transform(v); });
    }
    TransformState transform_state(QWidget* widget) final
    {
        return ask(widget, TransformState{}, [this](const View& v) { return transform(v); });
    }
    QString status_text(QWidget* widget) final
    {
        return ask(widget, QString(), [this](const View& v) { return status(v); });
    }

    void zoom_in(QWidget* widget) final
    {
        forward(widget, [this](View& v) { on_zoom_in(v); });
    }
    void zoom_out(QWidget* widget) final
    {
        forward(widget, [this](View& v) { on_zoom_out(v); });
    }
    void fit_to_window(QWidget* widget) final
    {
        forward(widget, [this](View& v) { on_fit_to_window(v); });
    }
    void reset_view(QWidget* widget) final
    {
        forward(widget, [this](View& v) { on_reset_view(v); });
    }
    void flip_vertical(QWidget* widget) final
    {
        forward(widget, [this](View& v) { on_flip_vertical(v); });
    }
    void flip_horizontal(QWidget* widget) final
    {
        forward(widget, [this](View& v) { on_flip_horizontal(v); });
    }
    void transpose(QWidget* widget) final
    {
        forward(widget, [this](View& v) { on_transpose(v); });
    }
    void rotate_90(QWidget* widget) final
    {
        forward(widget, [this](View& v) { on_rotate_90(v); });
    }

protected:
    /// Loads the file into the view; any exception is a failed load (see BasePreviewHandler).
    virtual void load(View& view, const QString& file_path) = 0;
    /// Releases what the view holds before it is deleted.
    virtual void release(View&) { }

    /// The status line; "" for a view without a file. Must not throw.
    virtual QString status(const View&) const { return {}; }
    virtual bool can_zoom(const View&) const { return false; }
    virtual bool can_transform(const View&) const { return false; }
    /// A copy of the view's orientation.
    virtual TransformState transform(const View&) const { return {}; }

    virtual void on_zoom_in(View&) { }
    virtual void on_zoom_out(View&) { }
    virtual void on_fit_to_window(View&) { }
    virtual void on_reset_view(View&) { }
    virtual void on_flip_vertical(View&) { }
    virtual void on_flip_horizontal(View&) { }
    virtual void on_transpose(View&) { }
    virtual void on_rotate_90(View&) { }

private:
    static View* as_view(QWidget* widget) { return qobject_cast<View*>(widget); }

    template <class Op>
    static void forward(QWidget* widget, Op&& op)
    {
        if (View* view = as_view(widget))
            op(*view);
    }
    template <class Result, class Query>
    static Result ask(QWidget* widget, Result fallback, Query&& query)
    {
        const View* view = as_view(widget);
        return view ? query(*view) : fallback;
    }
};

} // namespace korvat::toolboxes::glimora::handlers
