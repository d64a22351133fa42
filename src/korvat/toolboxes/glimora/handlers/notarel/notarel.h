#pragma once
// notarel: the Markdown preview: a view with a rendered and a source mode, and the "markdown" handler.

#include <korvat/toolboxes/glimora/handlers/view_handler.h>

#include <QString>
#include <QWidget>

class QButtonGroup;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

namespace korvat::toolboxes::glimora::handlers::notarel {

class SafeTextBrowser;

/// A mode is the id of its button and the index of its page at the same time.
inline constexpr int MODE_SOURCE = 0; ///< button "Source", the raw text
inline constexpr int MODE_PREVIEW = 1; ///< button "Rendered", the rendered text

/// What a Markdown view reports to its handler.
struct MarkdownViewInfo {
    QString file_path;
    bool truncated = false; ///< the reader's caps cut the text of the last load
    qsizetype chars = 0; ///< code points in the source view's text, counted now
    bool render_cut = false; ///< only the head of the text was rendered (see MarkdownView)
    bool operator==(const MarkdownViewInfo&) const = default;
};

/// Shows a Markdown file rendered (Qt's own Markdown support) or as its source.
///
/// Qt's Markdown import and layout grow with the square of several things (list items and table
/// cells, pieces of one paragraph, the length of one word), so only a head of the text within a fixed
/// budget of them is rendered; the source view always holds the whole text.
class MarkdownView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget* parent = nullptr);

    /// Loads the file into both views, scrolls both to the top and shows the rendered mode.
    /// Throws the reader's OsError when the file cannot be read; nothing but the path changes then.
    void load_markdown(const QString& file_path);
    /// Checks the button of `mode` and shows its page; throws std::out_of_range for any other value
    /// than MODE_SOURCE and MODE_PREVIEW, before anything changes.
    void set_mode(int mode);
    /// The index of the page shown.
    int mode() const;
    MarkdownViewInfo info() const;

    QPlainTextEdit* source_view() const { return _source; }
    QTextBrowser* rendered_view() const;
    QPushButton* source_button() const { return _src_btn; }
    QPushButton* rendered_button() const { return _preview_btn; }

private Q_SLOTS:
    void _on_mode_selected(int mode_id);

private:
    QString _file_path;
    QButtonGroup* _mode_group = nullptr;
    QPushButton* _src_btn = nullptr;
    QPushButton* _preview_btn = nullptr;
    QStackedWidget* _stack = nullptr;
    QPlainTextEdit* _source = nullptr;
    SafeTextBrowser* _rendered = nullptr;
    bool _truncated = false;
    bool _render_cut = false;
};

/// The "markdown" handler: ".md", ".markdown", ".mdown", ".mkd".
class MarkdownPreviewHandler : public ViewHandler<MarkdownView> {
public:
    MarkdownPreviewHandler();

protected:
    void load(MarkdownView& view, const QString& file_path) override;
    /// "1,234 chars  ·  56,789 bytes", with "  ·  truncated for preview" when cut; "" before a load.
    QString status(const MarkdownView& view) const override;
};

} // namespace korvat::toolboxes::glimora::handlers::notarel
