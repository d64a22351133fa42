#pragma once
// The host's tool set entry for the documentation search tool, and the services the tool binds.

#include <korvat/langgraph/rag.h>
#include <korvat/langgraph/tools.h>

namespace korvat::harness::knowledge {

/// The documentation tool's host services, looked up in the host's module binder
/// (korvat::utils::HostServices) at every call, as the real host loads a module and looks the
/// function up at each use: `make_tool` in the chat-model layer (korvat::llm::CHAT_MODULE),
/// `get_knowledge_base` in korvat::utils::RAG_SERVICE_MODULE and `search_api` in KORVAT_API_MODULE.
/// Any failure of the look-up is thrown as langgraph::ServiceUnavailable with the binder's message;
/// the bound function's own failures pass through unchanged.
langgraph::DocSearchServices doc_search_services();

/// "search_korvat_docs" as a hub tool: built once by the rag module's build_rag_tool with
/// doc_search_services(), read-only, run through the hub's tool execution like every tool. Throws
/// what build_rag_tool throws.
langgraph::ToolSpec rag_tool_spec();

} // namespace korvat::harness::knowledge
