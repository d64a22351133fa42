/*
 * Cuts one record per call out of a text view, field by field. A call to next starts at _pos,
 * scans with a local index and leaves _pos at the start of the following record. The row is built
 * aside and moved out only when complete.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/delimited_parser.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

DelimitedParser::DelimitedParser(QStringView text, QChar delimiter)
    : _text(text)
    , _delimiter(delimiter.unicode())
{
}

// Needs pos on a line-end character, since _text[pos] is read unchecked. A line feed is taken
// alone, so a second one right after it becomes an empty record.
qsizetype DelimitedParser::skip_line_end(qsizetype pos) const
{
    const qsizetype size = _text.size();
    if (_text[pos] == u'\n')
        return pos + 1;
    // Carriage returns, then at most one line feed: "\r\n", "\r\r\n" and a lone "\r" are one line end.
    while (pos < size && _text[pos] == u'\r')
        ++pos;
    if (pos < size && _text[pos] == u'\n')
        ++pos;
    return pos;
}

bool DelimitedParser::next(TableRow& row)
{
    const qsizetype size = _text.size();
    if (_pos >= size)
        return false;
    const char16_t* chars = _text.utf16();
    qsizetype i = _pos;
    TableRow record;
    // Handled before the field loop, which would give the empty line one empty field.
    if (chars[i] == u'\n' || chars[i] == u'\r') {
        _pos = skip_line_end(i);
        row = std::move(record);
        return true;
    }
    for (;;) {
        const auto unquoted_end = [&](qsizetype from) {
            while (from < size && chars[from] != _delimiter && chars[from] != u'\n' && chars[from] != u'\r')
                ++from;
            return from;
        };
        if (i < size && chars[i] == u'"') {
            _field.clear();
            ++i;
            while (i < size) {
                qsizetype run = i;
                while (run < size && chars[run] != u'"')
                    ++run;
                _field.append(QStringView(chars + i, run - i));
                i = run;
                if (i >= size)
                    break;
                // In "a""b"c the doubled quote adds one quote and the scan goes on; the quote
                // after b closes, giving a"bc.
                if (i + 1 < size && chars[i + 1] == u'"') {
                    _field.append(u'"');
                    i += 2;
                    continue;
                }
                ++i; // the closing quote
                break;
            }
            // Whatever follows the closing quote up to the next delimiter belongs to the field.
            const qsizetype end = unquoted_end(i);
            _field.append(QStringView(chars + i, end - i));
            i = end;
            record.append(_field);
        } else {
            const qsizetype end = unquoted_end(i);
            record.append(QStringView(chars + i, end - i));
            i = end;
        }
        if (i >= size) {
            _pos = size;
            break;
        }
        if (chars[i] == _delimiter) {
            // Another field must follow a delimiter: for "a," the index is now at the end, and the
            // next pass appends an empty field before stopping.
            ++i;
            continue;
        }
        _pos = skip_line_end(i);
        break;
    }
    record.squeeze();
    row = std::move(record);
    return true;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
