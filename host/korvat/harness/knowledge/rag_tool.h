#pragma once
// The host's tool set entry for the documentation search tool.

#include <korvat/langgraph/tools.h>

namespace korvat::harness::knowledge {

/// "search_korvat_docs" as a hub tool: built once by the rag module's build_rag_tool, read-only,
/// run through the hub's tool execution like every tool. Throws what build_rag_tool throws.
langgraph::ToolSpec rag_tool_spec();

} // namespace korvat::harness::knowledge
