#include <korvat/toolboxes/glimora/handlers/grenlow/shared_strings.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xlsx_reader.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

void append_bounded(std::string& buffer, std::string_view chars)
{
    if (std::int64_t(buffer.size() + chars.size()) > MAX_XLSX_TEXT_BYTES)
        throw WorkbookError("A workbook text is too long to preview");
    buffer.append(chars);
}

void StringItemText::start(std::string_view local)
{
    if (local == "rPh")
        ++m_phonetic;
    else if (local == "t" && m_phonetic == 0)
        m_in_t = true;
}

void StringItemText::end(std::string_view local)
{
    if (local == "rPh")
        --m_phonetic;
    else if (local == "t")
        m_in_t = false;
}

void StringItemText::text(std::string_view chars)
{
    if (m_in_t)
        append_bounded(m_text, chars);
}

QString StringItemText::take()
{
    QString out = unescape_workbook_text(QString::fromUtf8(m_text.data(), qsizetype(m_text.size())));
    m_text.clear();
    m_phonetic = 0;
    m_in_t = false;
    return out;
}

SharedStrings::SharedStrings(const ZipArchive& zip, const QString& part, std::int64_t read_budget,
                             std::int64_t kept_budget)
    : m_entry(zip, part, read_budget)
    , m_parser(*this, part)
    , m_kept_budget(kept_budget)
{
}

std::optional<QStringView> SharedStrings::at(std::int64_t index)
{
    while (index >= std::int64_t(m_ends.size()) && m_parser.parse_chunk(m_entry)) {
    }
    if (index >= 0 && index < std::int64_t(m_ends.size())) {
        const qsizetype begin = index == 0 ? 0 : m_ends[std::size_t(index) - 1];
        return QStringView(m_text).sliced(begin, m_ends[std::size_t(index)] - begin);
    }
    if (index >= 0 && (m_cut || m_parser.cut()))
        return std::nullopt;
    throw WorkbookError(
        QStringLiteral("A cell refers to shared string %1, which the workbook does not have").arg(index).toStdString());
}

void SharedStrings::start(std::string_view local, const XmlAttributes&)
{
    if (local == "si")
        m_in_item = true;
    else if (m_in_item)
        m_item.start(local);
}

void SharedStrings::end(std::string_view local)
{
    if (local == "si") {
        m_in_item = false;
        const QString item = m_item.take();
        const std::int64_t kept = std::int64_t(m_text.size() + item.size()) * std::int64_t(sizeof(QChar)) +
            std::int64_t(m_ends.size() + 1) * std::int64_t(sizeof(qsizetype));
        if (kept > m_kept_budget) {
            m_cut = true;
            m_parser.stop();
            return;
        }
        m_text.append(item);
        m_ends.push_back(m_text.size());
    } else if (m_in_item) {
        m_item.end(local);
    }
}

void SharedStrings::text(std::string_view chars)
{
    if (m_in_item)
        m_item.text(chars);
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
