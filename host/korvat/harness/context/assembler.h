#pragma once
// The host's context assembler: builds the model input from the task, the recent turns and the run's settings.

#include <korvat/harness/types.h>

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace korvat::langgraph {
class ToolHub;
} // namespace korvat::langgraph

namespace korvat::harness::context {

/// One message of the model input as the assembler takes and returns it.
struct AssembledMessage {
    Role role = Role::User;
    QString content;
    bool operator==(const AssembledMessage&) const = default;
};

/// What one `build_messages` call works from.
struct BuildMessagesArgs {
    QString user_text;
    std::vector<AssembledMessage> recent_messages;
    QSet<QString> allowed_tools;
    QString role_prompt;
    QString project;
    Mode mode = Mode::Agent;
    std::optional<int> keep_turns; ///< given only when the input is compacted
    langgraph::ToolHub* tool_hub = nullptr;
    bool append_current_user = false;
};

class ContextAssembler {
public:
    virtual ~ContextAssembler() = default;
    /// The model input in model order: a short system prompt, the recent records (only the last
    /// `keep_turns` when given) and, when `append_current_user`, the user's text.
    virtual std::vector<AssembledMessage> build_messages(const BuildMessagesArgs& args);
};

} // namespace korvat::harness::context
