#pragma once
// Relays the view_state_changed() signal of the preview views that declare it.

#include <QObject>

class QWidget;

namespace korvat::toolboxes::glimora {

/// Turns the signal `view_state_changed()` of any view (a signal each view class declares on its own,
/// so there is no common type to connect to) into one signal that names the view.
class ViewStateWatch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// Relays the view's `view_state_changed()` as `changed(view)` from now on. Returns false, and
    /// connects nothing, when the view declares no such signal.
    bool watch(QWidget* view);

Q_SIGNALS:
    void changed(QWidget* view);

private Q_SLOTS:
    void relay();
};

} // namespace korvat::toolboxes::glimora
