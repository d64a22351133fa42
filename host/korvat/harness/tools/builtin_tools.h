#pragma once
// Read-only tools of the command-line host, confined to one workspace folder.

#include <korvat/langgraph/tools.h>

#include <QString>

namespace korvat::harness {

/// Largest part of a file that read_file returns.
inline constexpr qint64 READ_FILE_MAX_BYTES = 256 * 1024;

/// "read_file" (read-only; argument "path"): the text of a file below `root`, cut at
/// READ_FILE_MAX_BYTES with a note.
langgraph::ToolSpec read_file_tool(const QString& root);

/// "list_dir" (read-only; argument "path"): the entries of a folder below `root`, one per line,
/// sorted, folders marked with a trailing "/".
langgraph::ToolSpec list_dir_tool(const QString& root);

/// Adds both tools to `hub`.
void add_builtin_tools(langgraph::ToolHub& hub, const QString& root);

/// The absolute path that `path` names below `root` (relative paths start at `root`). Throws
/// std::runtime_error when it does not exist or lies outside `root`, symbolic links followed, so a
/// model cannot read beyond the workspace.
QString resolve_in_workspace(const QString& root, const QString& path);

} // namespace korvat::harness
