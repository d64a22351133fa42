/*
 * Walks the UTF-16 units once and copies out the stretch between two boundaries; each boundary is
 * a single unit, so no surrogate pair is cut.
 */
#include <korvat/utils/lines.h>

namespace korvat::utils {

QStringList split_lines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        const bool boundary = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x1c || c == 0x1d ||
            c == 0x1e || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!boundary)
            continue;
        lines << text.mid(start, i - start).toString();
        // Skips the \n of a \r\n, so "a\r\nb" gives two lines, not three.
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines << text.mid(start).toString();
    return lines;
}

} // namespace korvat::utils
