#include <korvat/toolboxes/glimora/view_state_watch.h>

#include <korvat/toolboxes/glimora/base.h>

#include <QMetaMethod>
#include <QWidget>

namespace korvat::toolboxes::glimora {

bool ViewStateWatch::watch(QWidget* view)
{
    if (!view)
        return false;
    const QMetaObject* meta = view->metaObject();
    const int index = meta->indexOfSignal(VIEW_STATE_CHANGED_SIGNAL);
    if (index < 0)
        return false;
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("relay()"));
    return static_cast<bool>(connect(view, meta->method(index), this, slot, Qt::UniqueConnection));
}

void ViewStateWatch::relay()
{
    // Only views connect here, and only directly: the sender is the view that changed.
    Q_EMIT changed(qobject_cast<QWidget*>(sender()));
}

} // namespace korvat::toolboxes::glimora
