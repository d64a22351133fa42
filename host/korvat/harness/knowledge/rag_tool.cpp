/*
 * Connects the documentation search tool to services that are looked up by module and name.
 * doc_search_services returns three callables that each go through bound on every call, so a
 * changed binding takes effect without rebuilding the tool. rag_tool_spec passes them to
 * build_rag_tool and repackages the resulting chat tool as a hub tool.
 */
#include <korvat/harness/knowledge/rag_tool.h>

#include <korvat/harness/knowledge/korvat_api.h>
#include <korvat/llm/chat.h>
#include <korvat/utils/host_services.h>
#include <korvat/utils/rag_service.h>

namespace korvat::harness::knowledge {

namespace {

using langgraph::DocSearchServices;

/// `module`.`name` as bound now; a failed look-up becomes ServiceUnavailable.
template <class Signature>
std::function<Signature> bound(const QString& module, const char* name, std::function<Signature> linked)
{
    // The try block covers the look-up alone. Callers invoke the returned function after bound has
    // returned, so its own exceptions are not converted.
    try {
        return utils::HostServices::instance().bind<Signature>(module, QString::fromLatin1(name), std::move(linked));
    } catch (const std::exception& failure) {
        throw langgraph::ServiceUnavailable(failure.what());
    }
}

} // namespace

DocSearchServices doc_search_services()
{
    DocSearchServices services;
    // The look-up sits inside the lambda, so creating the services binds nothing yet and cannot
    // fail with ServiceUnavailable.
    services.make_tool = [](QString name, QString description, QJsonObject schema,
                            DocSearchServices::ToolFunction func) {
        using MakeTool = llm::ChatTool(QString, QString, QJsonObject, std::function<QCoro::Task<QString>(QJsonObject)>);
        return bound<MakeTool>(llm::CHAT_MODULE, "make_tool", llm::make_tool)(std::move(name), std::move(description),
                                                                              std::move(schema), std::move(func));
    };
    services.get_knowledge_base = [] {
        // The trailing parentheses call the function just bound, outside the try block in bound.
        return bound<std::shared_ptr<utils::KnowledgeBase>()>(utils::RAG_SERVICE_MODULE, "get_knowledge_base",
                                                              utils::get_knowledge_base)();
    };
    services.search_api = [](const QString& query, int limit, bool with_doc) {
        return bound<QString(const QString&, int, bool)>(KORVAT_API_MODULE, "search_api", search_api)(query, limit,
                                                                                                      with_doc);
    };
    return services;
}

langgraph::ToolSpec rag_tool_spec()
{
    // Held as a local and not const, so that its function can be moved out below once the other
    // fields are copied.
    llm::ChatTool tool = langgraph::build_rag_tool(doc_search_services());
    langgraph::ToolSpec spec;
    spec.name = tool.name;
    spec.description = tool.description;
    spec.args_schema = tool.args_schema;
    spec.read_only = true;
    // The spec owns the tool's function through the capture. The run context is left unnamed
    // because that function takes only the arguments.
    spec.run = [func = std::move(tool.func)](QJsonObject args, RunContext&) { return func(std::move(args)); };
    return spec;
}

} // namespace korvat::harness::knowledge
