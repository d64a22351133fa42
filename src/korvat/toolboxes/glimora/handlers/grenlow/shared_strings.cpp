/*
 * Serves shared strings by index, parsing their XML part in chunks as lookups demand. at() drives
 * the parser, which calls back into start, end and text; these pass the events inside an item to
 * StringItemText, and the end of the item appends its finished text to one common buffer. Items
 * thus get their index from their order in the part, and a budget can end the parsing early.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/shared_strings.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xlsx_reader.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

void append_bounded(std::string& buffer, std::string_view chars)
{
    // Checked before appending, so the buffer itself never passes the limit.
    if (std::int64_t(buffer.size() + chars.size()) > MAX_XLSX_TEXT_BYTES)
        throw WorkbookError("A workbook text is too long to preview");
    buffer.append(chars);
}

void StringItemText::start(std::string_view local)
{
    // Counted as a depth, so text stays excluded until the outermost phonetic run has closed.
    if (local == "rPh")
        ++_phonetic;
    else if (local == "t" && _phonetic == 0)
        _in_t = true;
}

void StringItemText::end(std::string_view local)
{
    if (local == "rPh")
        --_phonetic;
    else if (local == "t")
        _in_t = false;
}

void StringItemText::text(std::string_view chars)
{
    if (_in_t)
        append_bounded(_text, chars);
}

QString StringItemText::take()
{
    QString out = unescape_workbook_text(QString::fromUtf8(_text.data(), qsizetype(_text.size())));
    _text.clear();
    _phonetic = 0;
    _in_t = false;
    return out;
}

SharedStrings::SharedStrings(const ZipArchive& zip, const QString& part, std::int64_t read_budget,
                             std::int64_t kept_budget)
    : _entry(zip, part, read_budget)
    , _parser(*this, part)
    , _kept_budget(kept_budget)
{
}

std::optional<QStringView> SharedStrings::at(std::int64_t index)
{
    // A negative index skips this loop and ends in the exception below without any parsing.
    while (index >= std::int64_t(_ends.size()) && _parser.parse_chunk(_entry)) {
    }
    if (index >= 0 && index < std::int64_t(_ends.size())) {
        // With ends 3, 3 and 8, item 1 is empty and item 2 spans 3 to 8.
        const qsizetype begin = index == 0 ? 0 : _ends[std::size_t(index) - 1];
        return QStringView(_text).sliced(begin, _ends[std::size_t(index)] - begin);
    }
    if (index >= 0 && (_cut || _parser.cut()))
        return std::nullopt;
    throw WorkbookError(
        QStringLiteral("A cell refers to shared string %1, which the workbook does not have").arg(index).toStdString());
}

void SharedStrings::start(std::string_view local, const XmlAttributes&)
{
    if (local == "si")
        _in_item = true;
    else if (_in_item)
        _item.start(local);
}

void SharedStrings::end(std::string_view local)
{
    if (local == "si") {
        _in_item = false;
        const QString item = _item.take();
        // The cost if this item were kept: two bytes per UTF-16 unit plus one offset per item, so
        // empty items count too.
        const std::int64_t kept = std::int64_t(_text.size() + item.size()) * std::int64_t(sizeof(QChar)) +
            std::int64_t(_ends.size() + 1) * std::int64_t(sizeof(qsizetype));
        if (kept > _kept_budget) {
            _cut = true;
            // The item that breaks the budget is not stored, so at() finds its index beyond the
            // kept ones and answers with no value.
            _parser.stop();
            return;
        }
        _text.append(item);
        _ends.push_back(_text.size());
    } else if (_in_item) {
        _item.end(local);
    }
}

void SharedStrings::text(std::string_view chars)
{
    if (_in_item)
        _item.text(chars);
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
