#include <korvat/toolboxes/glimora/handlers/grenlow/xml_parser.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <expat.h>

#include <array>
#include <cstring>
#include <utility>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

constexpr char NAMESPACE_SEPARATOR = '\x01';
constexpr int CHUNK_BYTES = 64 * 1024;

// Expanded names are "uri<sep>local", or just "local" without a namespace.
std::string_view local_name(const char* name, bool* has_namespace = nullptr)
{
    const std::string_view view(name);
    const auto at = view.rfind(NAMESPACE_SEPARATOR);
    if (has_namespace)
        *has_namespace = at != std::string_view::npos;
    return at == std::string_view::npos ? view : view.substr(at + 1);
}

} // namespace

std::string_view XmlAttributes::value(std::string_view local) const
{
    for (const char** p = m_pairs; *p; p += 2) {
        bool namespaced = false;
        if (local_name(p[0], &namespaced) == local && !namespaced)
            return p[1];
    }
    return {};
}

std::string_view XmlAttributes::namespaced(std::string_view local) const
{
    for (const char** p = m_pairs; *p; p += 2) {
        bool namespaced = false;
        if (local_name(p[0], &namespaced) == local && namespaced)
            return p[1];
    }
    return {};
}

bool XmlAttributes::has(std::string_view local) const
{
    for (const char** p = m_pairs; *p; p += 2) {
        bool namespaced = false;
        if (local_name(p[0], &namespaced) == local && !namespaced)
            return true;
    }
    return false;
}

XmlParser::XmlParser(XmlHandler& handler, QString part_name)
    : m_handler(handler)
    , m_part(std::move(part_name))
    , m_parser(XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR))
{
    if (!m_parser)
        throw std::bad_alloc();
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &XmlParser::on_start, &XmlParser::on_end);
    XML_SetCharacterDataHandler(m_parser, &XmlParser::on_text);
    XML_SetStartDoctypeDeclHandler(m_parser, &XmlParser::on_doctype);
}

XmlParser::~XmlParser()
{
    XML_ParserFree(m_parser);
}

// No exception may unwind through expat's C frames: a handler's error is kept, the parse stopped,
// and the error rethrown once expat has returned.
template <class Fn>
void XmlParser::guarded(Fn&& fn)
{
    if (m_error || m_stopped)
        return;
    try {
        fn();
    } catch (const std::exception&) {
        m_error = std::current_exception();
        XML_StopParser(m_parser, XML_FALSE);
    }
}

void XmlParser::on_start(void* self, const char* name, const char** attributes)
{
    auto* parser = static_cast<XmlParser*>(self);
    parser->guarded([&] { parser->m_handler.start(local_name(name), XmlAttributes(attributes)); });
}

void XmlParser::on_end(void* self, const char* name)
{
    auto* parser = static_cast<XmlParser*>(self);
    parser->guarded([&] { parser->m_handler.end(local_name(name)); });
}

void XmlParser::on_text(void* self, const char* chars, int size)
{
    auto* parser = static_cast<XmlParser*>(self);
    parser->guarded([&] { parser->m_handler.text(std::string_view(chars, std::size_t(size))); });
}

void XmlParser::on_doctype(void* self, const char*, const char*, const char*, int)
{
    auto* parser = static_cast<XmlParser*>(self);
    parser->m_doctype = true;
    XML_StopParser(parser->m_parser, XML_FALSE);
}

void XmlParser::stop()
{
    if (!m_stopped) {
        m_stopped = true;
        XML_StopParser(m_parser, XML_FALSE);
    }
}

void XmlParser::feed(const char* data, int size, bool last)
{
    if (m_stopped || m_done)
        return;
    const XML_Status status = XML_Parse(m_parser, data, size, last ? XML_TRUE : XML_FALSE);
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
    if (m_doctype)
        throw WorkbookError(QStringLiteral("The workbook part %1 has a document type declaration, which "
                                           "workbooks never use")
                                .arg(m_part)
                                .toStdString());
    if (m_stopped)
        return;
    if (status != XML_STATUS_OK) {
        throw WorkbookError(QStringLiteral("The workbook part %1 is not well-formed XML: %2 (line %3)")
                                .arg(m_part, QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(m_parser))))
                                .arg(XML_GetCurrentLineNumber(m_parser))
                                .toStdString());
    }
    m_done = last;
}

bool XmlParser::parse_chunk(ZipEntry& entry)
{
    if (m_stopped || m_done)
        return false;
    std::array<char, CHUNK_BYTES> buffer;
    const auto n = entry.read(buffer.data(), buffer.size());
    feed(buffer.data(), int(n), n == 0);
    return !m_stopped && !m_done;
}

void XmlParser::parse(ZipEntry& entry)
{
    while (parse_chunk(entry)) {
    }
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
