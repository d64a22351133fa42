// Any bytes decode, sniff and split into records without failing; the records account for the text.
#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/delimited_parser.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace korvat::toolboxes::glimora::handlers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = _decode(bytes);
    const QChar delimiter = grenlow::_sniff_delimiter(text);
    grenlow::DelimitedParser parser(text, delimiter);
    std::vector<grenlow::TableRow> rows;
    grenlow::TableRow row;
    qsizetype cells = 0;
    while (parser.next(row)) {
        cells += row.size();
        // Every record but an empty line takes at least one character, and a field at most all of them.
        if (row.size() > text.size() + 1 || qsizetype(rows.size()) > text.size())
            std::abort();
        for (qsizetype i = 0; i < row.stored_count(); ++i)
            (void)grenlow::_is_number(row.stored(i).text);
        rows.push_back(std::move(row));
    }
    if (cells > 2 * text.size() + 1)
        std::abort();
    (void)grenlow::_split_header(std::move(rows));
    return 0;
}
