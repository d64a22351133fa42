// The render budget of the Markdown view, counted with the parser that Qt's Markdown import uses
// (md4c), so that what is counted is what the import will build, not a guess from the lines.
#include "markdown_parts.h"

#include <korvat/utils/code_points.h>

#include <QByteArray>
#include <QTextDocument>

#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::notarel {

namespace {

bool counts_as_item(MD_BLOCKTYPE type)
{
    switch (type) {
    case MD_BLOCK_QUOTE:
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
    case MD_BLOCK_LI:
    case MD_BLOCK_TABLE:
    case MD_BLOCK_THEAD:
    case MD_BLOCK_TBODY:
    case MD_BLOCK_TR:
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
        return true;
    default:
        return false;
    }
}

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// Counts one parse of a UTF-8 document and stops it where the budget runs out. md4c reports no source
// positions for blocks, but the text it hands over points into the document (line breaks and a few
// replacements point elsewhere), and that is where a cut is placed.
class BudgetCounter {
public:
    explicit BudgetCounter(const QByteArray& doc)
        : _doc(doc)
    {
    }

    /// The byte length of the head within the budget; the whole document when it fits.
    qsizetype head_length()
    {
        MD_PARSER parser{};
        parser.flags = static_cast<unsigned>(QTextDocument::MarkdownDialectGitHub);
        parser.enter_block = [](MD_BLOCKTYPE type, void*, void* self) {
            return static_cast<BudgetCounter*>(self)->enter_block(type);
        };
        parser.leave_block = [](MD_BLOCKTYPE, void*, void* self) {
            auto* counter = static_cast<BudgetCounter*>(self);
            counter->end_of_leaf();
            counter->_verbatim = false;
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE, void*, void* self) {
            return static_cast<BudgetCounter*>(self)->add_run(std::nullopt);
        };
        parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
            return static_cast<BudgetCounter*>(self)->text(type, text, size);
        };
        if (md_parse(_doc.constData(), static_cast<MD_SIZE>(_doc.size()), &parser, this) == 0 && !_over)
            return _doc.size();
        // Over the budget where no text followed (items without text): cut before the last text seen.
        return _cut >= 0 ? _cut : line_start(_last_text);
    }

private:
    static constexpr int STOP = 1;

    int enter_block(MD_BLOCKTYPE type)
    {
        end_of_leaf();
        // Code and raw HTML blocks are imported whole, not piece by piece.
        _verbatim = type == MD_BLOCK_CODE || type == MD_BLOCK_HTML;
        if (counts_as_item(type) && ++_items > RENDER_MAX_ITEMS)
            _over = true; // the cut goes before the next text, the first we can place
        return 0;
    }

    void end_of_leaf()
    {
        _runs = 0;
        _block_bytes = 0;
        _word = 0;
    }

    // One more piece of text or span in the current block: Qt's import lays out the block's text so
    // far for each of them, so a block costs the sum of its length at every piece.
    int add_run(std::optional<qsizetype> at)
    {
        _run_cost += std::max(_block_bytes, ++_runs);
        if (_run_cost > RENDER_MAX_RUN_COST)
            _over = true;
        return _over && at ? stop_at(*at) : 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size)
    {
        const char* const begin = _doc.constData();
        const bool in_doc = text >= begin && text + size <= begin + _doc.size();
        if (!in_doc) {
            // A line break ends a word; a replaced character (U+FFFD for NUL) does not.
            if (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR)
                _word = 0;
            else
                add_to_word();
            ++_block_bytes;
            return _over || _verbatim ? 0 : add_run(std::nullopt);
        }
        const qsizetype at = text - begin;
        // md4c does not stop every loop on a callback's answer: once over, nothing more is counted.
        if (_over)
            return stop_at(at);
        if (!_verbatim && add_run(at))
            return STOP;
        _block_bytes += size;
        _last_text = at;
        if (type == MD_TEXT_HTML) {
            // Raw HTML lists and tables become the same document structures as Markdown ones.
            const QByteArray html = QByteArray(text, qsizetype(size)).toLower();
            for (qsizetype i = html.indexOf('<'); i >= 0; i = html.indexOf('<', i + 1)) {
                const QByteArrayView tag = QByteArrayView(html).sliced(i, std::min<qsizetype>(3, html.size() - i));
                if ((tag == "<li" || tag == "<tr" || tag == "<td" || tag == "<th") && ++_items > RENDER_MAX_ITEMS) {
                    _over = true;
                    return stop_at(at + i);
                }
            }
        }
        // A long word costs the layout the square of its length: it cannot be broken between lines.
        // In raw HTML the tags are no words of the text.
        const bool html = type == MD_TEXT_HTML;
        for (MD_SIZE i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte == ' ' || byte == '\t' || is_line_end(char(byte)) || (html && (byte == '<' || byte == '>'))) {
                _word = 0;
            } else if ((byte & 0xC0) != 0x80 && add_to_word()) {
                return stop_at(at + i);
            }
        }
        return 0;
    }

    // One more character of the current word; true once that is over the budget.
    bool add_to_word()
    {
        _word_cost += 2 * _word + 1;
        ++_word;
        if (_word_cost > RENDER_MAX_WORD_COST)
            _over = true;
        return _over;
    }

    // Cuts at the start of the line holding `at`, or at `at` itself on the first line of the document,
    // which would otherwise render nothing.
    int stop_at(qsizetype at)
    {
        if (_cut < 0) {
            const qsizetype start = line_start(at);
            _cut = start > 0 ? start : at;
        }
        return STOP;
    }

    qsizetype line_start(qsizetype at) const
    {
        while (at > 0 && !is_line_end(_doc[at - 1]))
            --at;
        return at;
    }

    const QByteArray& _doc;
    qsizetype _items = 0;
    std::int64_t _runs = 0;
    std::int64_t _block_bytes = 0;
    std::int64_t _run_cost = 0;
    std::int64_t _word = 0;
    std::int64_t _word_cost = 0;
    qsizetype _last_text = 0;
    qsizetype _cut = -1;
    bool _over = false;
    bool _verbatim = false; ///< inside a code or raw HTML block
};

} // namespace

qsizetype render_length(QStringView text)
{
    qsizetype length = utils::code_point_prefix_length(text, RENDER_MAX_CHARS);
    if (length < text.size()) {
        // Over the character budget: end at a line where there is one.
        const qsizetype line_end = text.first(length).lastIndexOf(u'\n') + 1;
        if (line_end > 0)
            length = line_end;
    }
    QByteArray doc = text.first(length).toUtf8();
    // A cut can change how the lines before it parse (an emphasis or a table that loses its end), so
    // the head is counted again until it fits; every round shortens it.
    bool cut = false;
    for (int round = 1;; ++round) {
        qsizetype fits = BudgetCounter(doc).head_length();
        if (fits >= doc.size())
            break;
        if (round > 4) {
            // Never seen, but the rounds stay few whatever the text: halve from here on.
            fits = std::min(fits, doc.size() / 2);
            while (fits > 0 && (static_cast<unsigned char>(doc[fits]) & 0xC0) == 0x80)
                --fits;
        }
        doc.truncate(fits);
        cut = true;
    }
    if (!cut)
        return length;
    // The cut lies on a character boundary of the UTF-8 text, so the head converts back whole.
    return QString::fromUtf8(doc).size();
}

} // namespace korvat::toolboxes::glimora::handlers::notarel
