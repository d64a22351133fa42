#pragma once
// The host's plan store: keeps the plan of a Plan-mode run per project and session.

#include <QString>

namespace korvat::agents::plan_store {

/// The Markdown plan found in `text`, or "" when there is none.
QString extract_markdown_plan(const QString& text);

/// Stores `plan` for the project and session under the plans folder. Identifiers that could name a
/// path outside that folder (a separator, "..", a control character, an empty name) are refused
/// with an exception.
void write_plan(const QString& project, const QString& session_id, const QString& plan);

} // namespace korvat::agents::plan_store
