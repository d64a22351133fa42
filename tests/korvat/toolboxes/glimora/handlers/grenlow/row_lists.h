#pragma once
// Rows as lists of texts, for comparing read results.

#include <korvat/toolboxes/glimora/handlers/grenlow/table_row.h>

#include <QStringList>

#include <vector>

namespace korvat::test {

inline std::vector<QStringList> lists(const std::vector<toolboxes::glimora::handlers::grenlow::TableRow>& rows)
{
    std::vector<QStringList> out;
    for (const auto& row : rows)
        out.push_back(row.to_list());
    return out;
}

} // namespace korvat::test
