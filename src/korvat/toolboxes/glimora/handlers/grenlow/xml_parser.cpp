#include <korvat/toolboxes/glimora/handlers/grenlow/xml_parser.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <expat.h>

#include <algorithm>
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
    for (const char** p = _pairs; *p; p += 2) {
        bool namespaced = false;
        if (local_name(p[0], &namespaced) == local && !namespaced)
            return p[1];
    }
    return {};
}

std::string_view XmlAttributes::namespaced(std::string_view local) const
{
    for (const char** p = _pairs; *p; p += 2) {
        bool namespaced = false;
        if (local_name(p[0], &namespaced) == local && namespaced)
            return p[1];
    }
    return {};
}

bool XmlAttributes::has(std::string_view local) const
{
    for (const char** p = _pairs; *p; p += 2) {
        bool namespaced = false;
        if (local_name(p[0], &namespaced) == local && !namespaced)
            return true;
    }
    return false;
}

XmlParser::XmlParser(XmlHandler& handler, QString part_name)
    : _handler(handler)
    , _part(std::move(part_name))
    , _parser(XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR))
{
    if (!_parser)
        throw std::bad_alloc();
    XML_SetUserData(_parser, this);
    XML_SetElementHandler(_parser, &XmlParser::on_start, &XmlParser::on_end);
    XML_SetCharacterDataHandler(_parser, &XmlParser::on_text);
    XML_SetStartDoctypeDeclHandler(_parser, &XmlParser::on_doctype);
}

XmlParser::~XmlParser()
{
    XML_ParserFree(_parser);
}

// No exception may unwind through expat's C frames: a handler's error is kept, the parse stopped,
// and the error rethrown once expat has returned.
template <class Fn>
void XmlParser::guarded(Fn&& fn)
{
    if (_error || _stopped)
        return;
    try {
        fn();
    } catch (const std::exception&) {
        _error = std::current_exception();
        XML_StopParser(_parser, XML_FALSE);
    }
}

void XmlParser::on_start(void* self, const char* name, const char** attributes)
{
    auto* parser = static_cast<XmlParser*>(self);
    parser->guarded([&] {
        // expat keeps every open element: a part of nothing but start tags would grow it without end.
        if (++parser->_depth > MAX_XML_DEPTH) {
            throw WorkbookError(QStringLiteral("The workbook part %1 nests elements more than %2 deep")
                                    .arg(parser->_part)
                                    .arg(MAX_XML_DEPTH)
                                    .toStdString());
        }
        parser->_handler.start(local_name(name), XmlAttributes(attributes));
    });
}

void XmlParser::on_end(void* self, const char* name)
{
    auto* parser = static_cast<XmlParser*>(self);
    parser->guarded([&] {
        --parser->_depth;
        parser->_handler.end(local_name(name));
    });
}

void XmlParser::on_text(void* self, const char* chars, int size)
{
    auto* parser = static_cast<XmlParser*>(self);
    parser->guarded([&] { parser->_handler.text(std::string_view(chars, std::size_t(size))); });
}

void XmlParser::on_doctype(void* self, const char*, const char*, const char*, int)
{
    auto* parser = static_cast<XmlParser*>(self);
    parser->_doctype = true;
    XML_StopParser(parser->_parser, XML_FALSE);
}

void XmlParser::stop()
{
    if (!_stopped) {
        _stopped = true;
        XML_StopParser(_parser, XML_FALSE);
    }
}

std::int64_t XmlParser::unfinished_bytes() const
{
    // Outside a handler, expat's current byte index is where the markup it could not finish yet begins.
    return _fed - std::max<std::int64_t>(0, XML_GetCurrentByteIndex(_parser));
}

void XmlParser::feed(const char* data, int size, bool last)
{
    if (_stopped || _done)
        return;
    _scanned += unfinished_bytes() + size;
    _fed += size;
    const XML_Status status = XML_Parse(_parser, data, size, last ? XML_TRUE : XML_FALSE);
    if (_error)
        std::rethrow_exception(std::exchange(_error, nullptr));
    if (_doctype)
        throw WorkbookError(QStringLiteral("The workbook part %1 has a document type declaration, which "
                                           "workbooks never use")
                                .arg(_part)
                                .toStdString());
    if (_stopped)
        return;
    if (status != XML_STATUS_OK) {
        throw WorkbookError(QStringLiteral("The workbook part %1 is not well-formed XML: %2 (line %3)")
                                .arg(_part, QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(_parser))))
                                .arg(XML_GetCurrentLineNumber(_parser))
                                .toStdString());
    }
    if (unfinished_bytes() > MAX_XML_TOKEN_BYTES) {
        throw WorkbookError(QStringLiteral("The workbook part %1 has a piece of markup longer than %2 bytes")
                                .arg(_part)
                                .arg(MAX_XML_TOKEN_BYTES)
                                .toStdString());
    }
    _done = last;
}

bool XmlParser::parse_chunk(ZipEntry& entry)
{
    if (_stopped || _done || _cut)
        return false;
    // expat 2.5 scans unfinished markup again on every call, so a comment or tag cut into many chunks
    // would cost the square of its length; a chunk at least as long as what is unfinished keeps the
    // rescans below twice the markup's length.
    // Near the bound the chunk shrinks back, so that markup longer than the bound plus one chunk is
    // still unfinished after some call and fails there.
    const std::int64_t unfinished = unfinished_bytes();
    _chunk.resize(
        std::size_t(std::max<std::int64_t>(CHUNK_BYTES, std::min(unfinished, MAX_XML_TOKEN_BYTES + 1 - unfinished))));
    const auto n = entry.read(_chunk.data(), std::int64_t(_chunk.size()));
    if (n == 0 && entry.cut()) {
        _cut = true;
        return false;
    }
    feed(_chunk.data(), int(n), n == 0);
    return !_stopped && !_done;
}

void XmlParser::parse(ZipEntry& entry)
{
    while (parse_chunk(entry)) {
    }
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
