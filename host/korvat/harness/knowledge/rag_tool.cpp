#include <korvat/harness/knowledge/rag_tool.h>

#include <korvat/langgraph/rag.h>

namespace korvat::harness::knowledge {

langgraph::ToolSpec rag_tool_spec()
{
    llm::ChatTool tool = langgraph::build_rag_tool();
    langgraph::ToolSpec spec;
    spec.name = tool.name;
    spec.description = tool.description;
    spec.args_schema = tool.args_schema;
    spec.read_only = true;
    spec.run = [func = std::move(tool.func)](QJsonObject args, RunContext&) { return func(std::move(args)); };
    return spec;
}

} // namespace korvat::harness::knowledge
