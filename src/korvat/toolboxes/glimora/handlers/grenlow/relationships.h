#pragma once
// The relationships of package parts: which part a workbook, sheet or string table lives in.

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::grenlow {

class ZipArchive;

/// One internal relationship of a part (external targets are left out when reading).
struct Relationship {
    std::string id;
    std::string type;
    QString target; ///< resolved part name, without a leading "/"
};

/// The folder of a part name ("xl/workbook.xml" gives "xl/"; "" for a root part).
QString folder_of(const QString& part);

/// A relationship target as a part name: absolute ("/xl/x.xml") or relative to `source_folder`, with
/// "." and ".." segments resolved (".." never climbs above the package root).
QString resolve_target(const QString& source_folder, const QString& target);

/// The internal relationships of `source_part` ("" for the package itself), read from its ".rels"
/// part up to `budget` inflated bytes; none when that part does not exist. Throws WorkbookError when
/// it is damaged.
std::vector<Relationship> read_relationships(const ZipArchive& zip, const QString& source_part, std::int64_t budget);

/// The first relationship whose type ends with `suffix` ("/officeDocument", "/styles"); nullptr if none.
const Relationship* find_by_type(const std::vector<Relationship>& relationships, std::string_view suffix);

} // namespace korvat::toolboxes::glimora::handlers::grenlow
