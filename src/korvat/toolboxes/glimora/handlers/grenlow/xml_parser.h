#pragma once
// A streaming XML parser for package parts: elements by local name, no DTDs.

#include <QString>

#include <exception>
#include <string_view>

struct XML_ParserStruct;

namespace korvat::toolboxes::glimora::handlers::grenlow {

class ZipEntry;

/// The attributes of a start tag, looked up by local name.
class XmlAttributes {
public:
    explicit XmlAttributes(const char** pairs)
        : m_pairs(pairs)
    {
    }
    /// The value of the attribute with this local name and no namespace; empty when absent.
    std::string_view value(std::string_view local) const;
    /// The value of the attribute with this local name in any namespace; empty when absent.
    std::string_view namespaced(std::string_view local) const;
    bool has(std::string_view local) const;

private:
    const char** m_pairs;
};

/// What a part's parse reports. Errors thrown here end the parse and propagate out of `feed`.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view local, const XmlAttributes& attributes) = 0;
    virtual void end(std::string_view local) = 0;
    virtual void text(std::string_view chars) = 0;
};

/// An expat push parser with namespace processing. Any document type declaration is refused, which
/// rules out entity expansion; element names reach the handler as local names.
class XmlParser {
public:
    XmlParser(XmlHandler& handler, QString part_name);
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    /// Parses the next piece of the document (`last` for the final, possibly empty, piece). Throws
    /// WorkbookError for malformed XML, or what the handler threw.
    void feed(const char* data, int size, bool last);
    /// Ends the parse from inside a handler call without an error; later `feed` calls do nothing.
    void stop();
    bool stopped() const { return m_stopped; }

    /// Reads the whole part through the parser in bounded chunks, until its end or `stop()`.
    void parse(ZipEntry& entry);
    /// Reads one chunk of the part; false once the part is done (or the parse stopped).
    bool parse_chunk(ZipEntry& entry);

private:
    static void on_start(void* self, const char* name, const char** attributes);
    static void on_end(void* self, const char* name);
    static void on_text(void* self, const char* chars, int size);
    static void on_doctype(void* self, const char*, const char*, const char*, int);
    template <class Fn>
    void guarded(Fn&& fn);

    XmlHandler& m_handler;
    QString m_part;
    XML_ParserStruct* m_parser;
    std::exception_ptr m_error;
    bool m_doctype = false;
    bool m_stopped = false;
    bool m_done = false;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
