/*
 * Builds xlsx packages in memory as a list of part names with their bytes, then stores that list
 * as a zip archive. A test fills in a workbook description, one function expands it into the XML
 * parts and the relationships that tie them together, and another writes the parts out. Fragments
 * from the test are pasted into the XML unescaped and unchecked, so they must already be valid XML
 * unless a malformed file is wanted. A separate helper produces style contents that fit the
 * description's styles field.
 */
#pragma once
// Writes small xlsx packages for tests, part by part, with libzip.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zip.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace korvat::test {

using ZipParts = std::vector<std::pair<QString, QByteArray>>;

/// Writes a zip archive of these parts (deflated) to `path`.
inline void write_zip(const QString& path, const ZipParts& parts)
{
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A failed ASSERT records a fatal failure and returns from this function only, so the caller
    // carries on unless it checks for the failure itself.
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : parts) {
        // The final 0 leaves ownership of the buffer with the caller. libzip reads it only in
        // zip_close, so `parts` must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        ASSERT_NE(source, nullptr);
        // Without ZIP_FL_OVERWRITE a repeated part name is refused with -1, which fails the
        // assertion.
        ASSERT_GE(zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

/// A workbook described by its parts' contents.
struct WorkbookFixture {
    /// The <sheetData> contents (rows) of each sheet, or a whole worksheet part when it starts with "<?xml".
    std::vector<QByteArray> sheets = {""};
    // Zero-based and not checked against the number of sheets.
    std::optional<int> active_tab; ///< written as <workbookView activeTab=…> when set
    // An empty value still writes the part with no items; only an unset one leaves out both the
    // part and its relationship.
    std::optional<QByteArray> shared; ///< the <si> items of xl/sharedStrings.xml
    std::optional<QByteArray> styles; ///< the contents of <styleSheet> in xl/styles.xml
    bool date1904 = false;
    // Zero-based. Such a sheet needs a whole part starting with "<?xml" in `sheets`, since shorter
    // contents are wrapped as a worksheet here too.
    std::set<int> chart_sheets; ///< sheet indexes that are chart sheets
    QByteArray dimension; ///< written as <dimension ref=…> when not empty
};

inline ZipParts workbook_parts(const WorkbookFixture& spec)
{
    const QByteArray main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const QByteArray pkg_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    ZipParts parts;
    parts.push_back(
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"});
    parts.push_back({"_rels/.rels",
                     "<?xml version=\"1.0\"?><Relationships xmlns=\"" + pkg_ns +
                         "\">"
                         "<Relationship Id=\"rId1\" Type=\"" +
                         rel_ns +
                         "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                         "</Relationships>"});
    QByteArray workbook = "<?xml version=\"1.0\"?><workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns + "\">";
    if (spec.date1904)
        workbook += "<workbookPr date1904=\"1\"/>";
    if (spec.active_tab)
        workbook += "<bookViews><workbookView activeTab=\"" + QByteArray::number(*spec.active_tab) + "\"/></bookViews>";
    workbook += "<sheets>";
    QByteArray rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"" + pkg_ns + "\">";
    for (std::size_t i = 0; i < spec.sheets.size(); ++i) {
        // Names, ids and file names count from 1: index 0 becomes sheet S1 with relationship rIdS1
        // and part sheet1.xml.
        const QByteArray n = QByteArray::number(qulonglong(i + 1));
        const bool chart = spec.chart_sheets.count(int(i)) > 0;
        workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rIdS" + n + "\"/>";
        rels += "<Relationship Id=\"rIdS" + n + "\" Type=\"" + rel_ns + (chart ? "/chartsheet" : "/worksheet") +
            "\" Target=\"" + (chart ? "chartsheets/sheet" : "worksheets/sheet") + n + ".xml\"/>";
        QByteArray sheet = spec.sheets[i];
        // A whole part is stored as given, so `dimension` has no effect on it.
        if (!sheet.startsWith("<?xml")) {
            sheet = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main_ns + "\">" +
                (spec.dimension.isEmpty() ? QByteArray() : "<dimension ref=\"" + spec.dimension + "\"/>") +
                "<sheetData>" + sheet + "</sheetData></worksheet>";
        }
        parts.push_back({QString::fromLatin1(chart ? "xl/chartsheets/sheet" : "xl/worksheets/sheet") +
                             QString::fromLatin1(n) + ".xml",
                         sheet});
    }
    workbook += "</sheets></workbook>";
    if (spec.shared) {
        rels += "<Relationship Id=\"rIdSST\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>";
        parts.push_back({"xl/sharedStrings.xml",
                         "<?xml version=\"1.0\"?><sst xmlns=\"" + main_ns + "\">" + *spec.shared + "</sst>"});
    }
    if (spec.styles) {
        // This target is relative to the folder of xl/workbook.xml, while the shared strings one
        // starts at the package root; both resolve into xl/.
        rels += "<Relationship Id=\"rIdST\" Type=\"" + rel_ns + "/styles\" Target=\"styles.xml\"/>";
        parts.push_back(
            {"xl/styles.xml",
             "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + main_ns + "\">" + *spec.styles + "</styleSheet>"});
    }
    rels += "</Relationships>";
    parts.push_back({"xl/workbook.xml", workbook});
    parts.push_back({"xl/_rels/workbook.xml.rels", rels});
    return parts;
}

inline void write_workbook(const QString& path, const WorkbookFixture& spec)
{
    write_zip(path, workbook_parts(spec));
}

/// Styles whose cellXfs entries use these number formats in order (custom codes get ids from 164 on).
inline QByteArray styles_with(const std::vector<std::pair<int, QByteArray>>& formats)
{
    QByteArray fmts;
    QByteArray xfs;
    for (const auto& [id, code] : formats) {
        // An empty code adds only the xf entry, as for built-in ids: {14, ""} then {164, "0.0"}
        // gives two xfs but one numFmt, and a cell with s="1" uses 164.
        if (!code.isEmpty())
            fmts += "<numFmt numFmtId=\"" + QByteArray::number(id) + "\" formatCode=\"" + code + "\"/>";
        xfs += "<xf numFmtId=\"" + QByteArray::number(id) + "\"/>";
    }
    // The xf in cellStyleXfs is outside the numbering that cells use, so s="0" means the first
    // entry of `formats`.
    return "<numFmts>" + fmts + "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>" + xfs +
        "</cellXfs>";
}

} // namespace korvat::test
