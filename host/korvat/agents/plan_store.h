#pragma once
// The host's plan store: keeps the plan of a Plan-mode run per project and session.

#include <QString>

#include <stdexcept>

namespace korvat::agents::plan_store {

/// A project or session identifier that could name a path outside the plans folder.
struct InvalidPlanIdentifier : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

/// The Markdown plan found in `text`, or "" when there is none: the body of the first fenced block
/// marked "markdown" or "md" when there is one (an unclosed fence runs to the end), else the text
/// from its first Markdown heading line ("# ...") on, trimmed.
QString extract_markdown_plan(const QString& text);

/// Stores `plan` for the project and session under the plans folder, as
/// "<plans folder>/<project>/<session_id>.md", replacing an earlier plan of the same session.
/// Identifiers that could name a path outside that folder (empty, a "/" or "\\", "..", a control
/// character) are refused with InvalidPlanIdentifier; a failed write throws std::runtime_error.
void write_plan(const QString& project, const QString& session_id, const QString& plan);

/// The plans folder: the one set by set_plans_dir, else "plans" under the application's data location.
QString plans_dir();
/// Replaces the plans folder (tests, the command-line host); an empty path restores the default.
void set_plans_dir(const QString& path);

} // namespace korvat::agents::plan_store
