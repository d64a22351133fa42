#pragma once

#include <QLabel>

namespace korvat::toolboxes::glimora {

/// A status label whose width hint is capped, so a long status line never forces the window wider.
/// It shows its text elided in the middle to its current width, and the full text as its tool tip.
class ElidedStatusLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedStatusLabel(QWidget* parent = nullptr);

    void set_status_text(const QString& text);
    QString full_text() const { return _full_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _update_elision();

    QString _full_text;
};

} // namespace korvat::toolboxes::glimora
