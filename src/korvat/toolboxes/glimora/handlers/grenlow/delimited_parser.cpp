#include <korvat/toolboxes/glimora/handlers/grenlow/delimited_parser.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

DelimitedParser::DelimitedParser(QStringView text, QChar delimiter)
    : m_text(text)
    , m_delimiter(delimiter.unicode())
{
}

qsizetype DelimitedParser::skip_line_end(qsizetype pos) const
{
    const qsizetype size = m_text.size();
    if (m_text[pos] == u'\n')
        return pos + 1;
    // Carriage returns, then at most one line feed: "\r\n", "\r\r\n" and a lone "\r" are one line end.
    while (pos < size && m_text[pos] == u'\r')
        ++pos;
    if (pos < size && m_text[pos] == u'\n')
        ++pos;
    return pos;
}

bool DelimitedParser::next(TableRow& row)
{
    const qsizetype size = m_text.size();
    if (m_pos >= size)
        return false;
    const char16_t* chars = m_text.utf16();
    qsizetype i = m_pos;
    TableRow record;
    if (chars[i] == u'\n' || chars[i] == u'\r') {
        m_pos = skip_line_end(i);
        row = std::move(record);
        return true;
    }
    for (;;) {
        const auto unquoted_end = [&](qsizetype from) {
            while (from < size && chars[from] != m_delimiter && chars[from] != u'\n' && chars[from] != u'\r')
                ++from;
            return from;
        };
        if (i < size && chars[i] == u'"') {
            m_field.clear();
            ++i;
            while (i < size) {
                qsizetype run = i;
                while (run < size && chars[run] != u'"')
                    ++run;
                m_field.append(QStringView(chars + i, run - i));
                i = run;
                if (i >= size)
                    break;
                if (i + 1 < size && chars[i + 1] == u'"') {
                    m_field.append(u'"');
                    i += 2;
                    continue;
                }
                ++i; // the closing quote
                break;
            }
            // Whatever follows the closing quote up to the next delimiter belongs to the field.
            const qsizetype end = unquoted_end(i);
            m_field.append(QStringView(chars + i, end - i));
            i = end;
            record.append(m_field);
        } else {
            const qsizetype end = unquoted_end(i);
            record.append(QStringView(chars + i, end - i));
            i = end;
        }
        if (i >= size) {
            m_pos = size;
            break;
        }
        if (chars[i] == m_delimiter) {
            ++i;
            continue;
        }
        m_pos = skip_line_end(i);
        break;
    }
    record.squeeze();
    row = std::move(record);
    return true;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
