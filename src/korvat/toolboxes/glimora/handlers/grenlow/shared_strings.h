#pragma once
// Workbook string items: the shared-strings table, read as far as the sheet needs it, and the text of
// one item (shared or inline).

#include <korvat/toolboxes/glimora/handlers/grenlow/xml_parser.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// Appends `chars` to the text of one cell or string, failing with WorkbookError once the text would
/// pass MAX_XLSX_TEXT_BYTES.
void append_bounded(std::string& buffer, std::string_view chars);

/// Collects the text of one string item (<si> or <is>) from the events inside it: a plain <t>, or the
/// <t> of its rich-text runs; phonetic runs (<rPh>) are left out.
class StringItemText {
public:
    void start(std::string_view local);
    void end(std::string_view local);
    /// Throws WorkbookError when the item's text passes MAX_XLSX_TEXT_BYTES.
    void text(std::string_view chars);
    /// The item's text with its "_xHHHH_" escapes replaced; resets for the next item.
    QString take();

private:
    std::string _text;
    int _phonetic = 0;
    bool _in_t = false;
};

/// The shared-strings part of an open workbook, parsed lazily: a lookup reads on only until the
/// asked-for item is known, so a sheet that uses the first strings never inflates the rest. The part
/// is read up to `read_budget` inflated bytes, and the items read are kept up to `kept_budget` bytes.
class SharedStrings : private XmlHandler {
public:
    /// Throws WorkbookError when the part is missing or cannot be opened.
    SharedStrings(const ZipArchive& zip, const QString& part, std::int64_t read_budget, std::int64_t kept_budget);

    /// The string at `index`, valid until the next call; no value when a budget ended the reading
    /// before that item. Throws WorkbookError when the part has no such item, or is damaged before it.
    std::optional<QStringView> at(std::int64_t index);

private:
    void start(std::string_view local, const XmlAttributes& attributes) override;
    void end(std::string_view local) override;
    void text(std::string_view chars) override;

    ZipEntry _entry;
    XmlParser _parser;
    // All strings end to end, and where each ends: millions of tiny items (a part of empty <si/>
    // elements) then cost a few bytes each instead of a string object each.
    QString _text;
    std::vector<qsizetype> _ends;
    StringItemText _item;
    bool _in_item = false;
    std::int64_t _kept_budget;
    bool _cut = false;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
