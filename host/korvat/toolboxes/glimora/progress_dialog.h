#pragma once
// The host's loading dialog, shown while a view reads a large file on the user-interface thread.

#include <korvat/toolboxes/glimora/progress_sink.h>

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QWidget;

namespace korvat::toolboxes::glimora {

/// Files strictly larger than this many bytes load under the loading dialog. Reading, decoding and
/// highlighting about a mebibyte of text takes long enough on a desktop to need visible progress.
inline constexpr std::int64_t LARGE_FILE_BYTES = 1024 * 1024;

/// A modal loading dialog, shown at once. It repaints itself on every `set_range` and `set_value`
/// without running user-input events, so the caller may keep the user-interface thread busy.
///
/// `close()` is meant to be called exactly once; the destructor closes a dialog that is still open,
/// so a `PreviewProgress` on the stack is closed in every outcome, an exception included.
class PreviewProgress : public ProgressSink {
public:
    PreviewProgress(QWidget* parent, const QString& title, const QString& label);
    ~PreviewProgress() override;
    PreviewProgress(const PreviewProgress&) = delete;
    PreviewProgress& operator=(const PreviewProgress&) = delete;

    /// Makes the bar determinate over 0..maximum (0 allowed) and shows `label`.
    void set_range(std::int64_t maximum, const QString& label) override;
    /// Moves the bar; the value may reach or pass the maximum.
    void set_value(std::int64_t value) override;
    void close();

    bool is_closed() const { return _closed; }
    QString title() const { return _title; }
    QString label() const { return _label_text; }
    std::int64_t maximum() const { return _maximum; }
    std::int64_t value() const { return _value; }
    /// The dialog widget while it is open (nullptr once closed).
    QDialog* dialog() const { return _dialog; }

    /// What a progress observer is told.
    enum class Event { Opened, RangeSet, ValueSet, Closed };
    using Observer = std::function<void(const PreviewProgress&, Event)>;
    /// Installs a process-wide observer of every loading dialog (a test seam); returns the previous one.
    static Observer set_observer(Observer observer);

private:
    void notify(Event event);
    void repaint_now();

    QString _title;
    QString _label_text;
    QPointer<QDialog> _dialog;
    QLabel* _label = nullptr;
    QProgressBar* _bar = nullptr;
    std::int64_t _maximum = 0;
    std::int64_t _value = 0;
    bool _closed = false;
};

} // namespace korvat::toolboxes::glimora
