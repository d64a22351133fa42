/*
 * Turns the relationship list of a package part into resolved part names. read_relationships
 * derives the name of the ".rels" part from the source part and streams that entry through an XML
 * parser; RelationshipsHandler receives the events and collects the internal entries, passing
 * their targets through resolve_target. find_by_type then picks from that list by the end of the
 * type.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/relationships.h>

#include <korvat/toolboxes/glimora/handlers/grenlow/xml_parser.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/zip_archive.h>

#include <QStringList>

#include <utility>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

class RelationshipsHandler : public XmlHandler {
public:
    explicit RelationshipsHandler(QString source_folder)
        : _folder(std::move(source_folder))
    {
    }
    void start(std::string_view local, const XmlAttributes& attributes) override
    {
        if (local != "Relationship" || attributes.value("TargetMode") == "External")
            return;
        const std::string_view target = attributes.value("Target");
        relationships.push_back({std::string(attributes.value("Id")), std::string(attributes.value("Type")),
                                 resolve_target(_folder, QString::fromUtf8(target.data(), qsizetype(target.size())))});
    }
    void end(std::string_view) override { }
    void text(std::string_view) override { }
    std::vector<Relationship> relationships;

private:
    QString _folder;
};

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

QString folder_of(const QString& part)
{
    // Without a slash lastIndexOf gives -1, so left(0) yields the empty root folder.
    return part.left(part.lastIndexOf(u'/') + 1);
}

QString resolve_target(const QString& source_folder, const QString& target)
{
    const QString joined = target.startsWith(u'/') ? target.mid(1) : source_folder + target;
    QStringList parts;
    for (const QString& segment : joined.split(u'/', Qt::SkipEmptyParts)) {
        // ".." drops the segment before it: "xl/worksheets/" with "../media/a.png" gives
        // "xl/media/a.png". With nothing left to drop it is ignored.
        if (segment == u"..") {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (segment != u".") {
            parts.append(segment);
        }
    }
    return parts.join(u'/');
}

std::vector<Relationship> read_relationships(const ZipArchive& zip, const QString& source_part, std::int64_t budget)
{
    const QString folder = folder_of(source_part);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty name of the package
    // gives "_rels/.rels".
    const QString name = folder + QStringLiteral("_rels/") + source_part.mid(folder.size()) + QStringLiteral(".rels");
    if (!zip.contains(name))
        return {};
    ZipEntry entry(zip, name, budget);
    RelationshipsHandler handler(folder);
    XmlParser parser(handler, name);
    parser.parse(entry);
    return std::move(handler.relationships);
}

const Relationship* find_by_type(const std::vector<Relationship>& relationships, std::string_view suffix)
{
    for (const Relationship& relationship : relationships) {
        // The result points into the caller's vector, so it is valid only while that vector lives
        // unchanged.
        if (ends_with(relationship.type, suffix))
            return &relationship;
    }
    return nullptr;
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
