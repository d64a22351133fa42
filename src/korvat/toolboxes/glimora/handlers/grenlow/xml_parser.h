#pragma once
// A streaming XML parser for package parts: elements by local name, no DTDs.

#include <QString>

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace korvat::toolboxes::glimora::handlers::grenlow {

class ZipEntry;

/// Most bytes one piece of markup (a tag with its attributes, a comment, a processing instruction)
/// may span while unfinished: a parse fails when a piece is still open this far past its start, so
/// any piece longer than this plus one chunk (64 KiB) fails. Workbook parts hold their long texts as
/// character data, which is not bounded here.
inline constexpr std::int64_t MAX_XML_TOKEN_BYTES = 1024 * 1024;
/// Deepest nesting of elements in a part (workbook parts nest about ten deep).
inline constexpr int MAX_XML_DEPTH = 256;

/// The attributes of a start tag, looked up by local name.
class XmlAttributes {
public:
    explicit XmlAttributes(const char** pairs)
        : _pairs(pairs)
    {
    }
    /// The value of the attribute with this local name and no namespace; empty when absent.
    std::string_view value(std::string_view local) const;
    /// The value of the attribute with this local name in any namespace; empty when absent.
    std::string_view namespaced(std::string_view local) const;
    bool has(std::string_view local) const;

private:
    const char** _pairs;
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
/// rules out entity expansion; element names reach the handler as local names. A piece of markup
/// longer than MAX_XML_TOKEN_BYTES, or elements nested deeper than MAX_XML_DEPTH, fail the parse.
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
    bool stopped() const { return _stopped; }
    /// True when the part was cut at its budget before its end (see ZipEntry).
    bool cut() const { return _cut; }

    /// Reads the whole part through the parser in bounded chunks, until its end or `stop()`. A part
    /// cut at its budget ends the parse there, unfinished but without an error (see `cut()`).
    void parse(ZipEntry& entry);
    /// Reads one chunk of the part; false once the part is done (or the parse stopped). A chunk is as
    /// long as the markup left unfinished by the previous one (at least 64 KiB), short of the bound.
    bool parse_chunk(ZipEntry& entry);

    /// Bytes expat has been given, and bytes it had to scan for them: each call scans again the
    /// unfinished markup it was left with (expat 2.5 has no way to defer that), then the new bytes.
    std::int64_t fed_bytes() const { return _fed; }
    std::int64_t scanned_bytes() const { return _scanned; }

private:
    static void on_start(void* self, const char* name, const char** attributes);
    static void on_end(void* self, const char* name);
    static void on_text(void* self, const char* chars, int size);
    static void on_doctype(void* self, const char*, const char*, const char*, int);
    template <class Fn>
    void guarded(Fn&& fn);
    std::int64_t unfinished_bytes() const;

    XmlHandler& _handler;
    QString _part;
    XML_ParserStruct* _parser;
    std::exception_ptr _error;
    bool _doctype = false;
    bool _stopped = false;
    bool _done = false;
    bool _cut = false;
    int _depth = 0;
    std::int64_t _fed = 0;
    std::int64_t _scanned = 0;
    std::vector<char> _chunk;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
