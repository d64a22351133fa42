// The green status bar: the handler's display name and the file's name on the left, the handler's
// status line on the right.
#include <korvat/toolboxes/glimora/glimora.h>

#include <korvat/toolboxes/glimora/elided_status_label.h>
#include <korvat/toolboxes/glimora/internal.h>
#include <korvat/utils/native_path.h>

#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

namespace korvat::toolboxes::glimora {

void Glimora::_build_statusbar()
{
    auto* bar = new QStatusBar(this);
    bar->setStyleSheet(QStringLiteral("background-color: #16825d;color: #ffffff;font-size: 9pt;"));
    setStatusBar(bar);

    _path_label = new QLabel(bar);
    _path_label->setTextFormat(Qt::PlainText);
    _path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignoring the size hint keeps a long file name from forcing a wider window; the stretch of 1
    // below gives this label the spare width instead.
    _path_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    _info_label = new ElidedStatusLabel(bar);
    _info_label->setTextFormat(Qt::PlainText);
    _info_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    bar->addWidget(_path_label, 1);
    bar->addPermanentWidget(_info_label);
}

// Derives both labels from the current tab's record alone, so it can be called at any time after
// _build_statusbar. No record or an empty path, as on the welcome tab, clears the texts and the
// tool tip.
void Glimora::_update_status()
{
    const std::optional<TabRecord> record = _current_tab_meta();
    if (!record || record->file_path.isEmpty()) {
        _path_label->setText(QString());
        _path_label->setToolTip(QString());
        _info_label->set_status_text(QString());
        return;
    }
    // A message tab has no handler and shows the bare file name. A handler displayed as "Text"
    // gives "Text  ·  a.txt" for /tmp/a.txt, with the full path in the tool tip.
    const QString prefix = record->handler ? record->handler->display_name + QStringLiteral("  ·  ") : QString();
    const QString shown_path = utils::displayable_path(record->file_path);
    _path_label->setText(prefix + QFileInfo(shown_path).fileName());
    _path_label->setToolTip(plain_tool_tip(shown_path));
    // Only a live preview has a view that its handler can describe; for other tabs the right side
    // is emptied.
    const QString status = record->is_live_preview() ? record->handler->status_text(record->widget) : QString();
    _info_label->set_status_text(status);
}

} // namespace korvat::toolboxes::glimora
