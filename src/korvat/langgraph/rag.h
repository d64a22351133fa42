#pragma once
// The agent's documentation search tool, "search_korvat_docs": answers documentation and API
// questions from the host's knowledge base and API index.
//
// Nothing of the host is touched when this module loads. The tool reaches the host through the
// three services of DocSearchServices, which the host binds at each use: the tool factory each time
// a tool is built, the knowledge base at every search and the API index at every API lookup.

#include <korvat/llm/chat.h>
#include <korvat/utils/rag_service.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvat::langgraph {

inline const QString RAG_TOOL_NAME = QStringLiteral("search_korvat_docs");

/// A host service could not be bound at this use (its module cannot be loaded, or it lacks the
/// function). Failures of a bound service are its own exceptions.
class ServiceUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The host services the tool uses. The host binds each one anew at every call; a call whose
/// binding fails throws ServiceUnavailable.
struct DocSearchServices {
    using ToolFunction = std::function<QCoro::Task<QString>(QJsonObject args)>;

    /// The chat-model layer's tool factory (`make_tool`).
    std::function<llm::ChatTool(QString name, QString description, QJsonObject args_schema, ToolFunction func)>
        make_tool;
    /// The knowledge base (`get_knowledge_base` of the ragService module); none when there is none.
    std::function<std::shared_ptr<utils::KnowledgeBase>()> get_knowledge_base;
    /// The API index's matches with their doc texts (`search_api` of the korvat_api module). Blocking.
    std::function<QString(const QString& query, int limit, bool with_doc)> search_api;
};

/// Builds a new tool object at each call through `services.make_tool`. Its arguments are query
/// (text, required) and k (integer, default 5); each call of the tool searches with `services`.
/// A factory that cannot be bound leaves this function as ServiceUnavailable.
llm::ChatTool build_rag_tool(DocSearchServices services);

/// Answers `query` from the documentation, with the API index's matches for questions that ask
/// for a function: the documentation first, then "\n\n---\n", then the matches. When the knowledge
/// base cannot answer, the matches alone, or a message saying why nothing was found.
///
/// `query` is text; null or undefined count as the empty text, anything else is refused
/// (std::invalid_argument). `k`, the number of documentation chunks, is clamped to 1..10: null,
/// undefined, false, 0, the empty text and other empty values ask for 5; true for 1; a fractional
/// number is truncated toward zero; a text is read as a decimal integer. A k that cannot be read
/// (a text that is no decimal integer, NaN, an infinity, a non-empty list or object) throws
/// std::invalid_argument once the knowledge base is ready to be asked.
///
/// The API lookup and the retrieval run on the global worker pool and are awaited; everything else
/// runs on the calling thread.
QCoro::Task<QString> search_korvat_docs(DocSearchServices services, QJsonValue query, QJsonValue k = QJsonValue(5));

namespace detail {

/// Lower-case substrings that mark a query as an API lookup; they match inside words.
inline const QStringList API_LOOKUP_MARKERS = {
    QStringLiteral("function"), QStringLiteral("method"), QStringLiteral("api"),    QStringLiteral("signature"),
    QStringLiteral("helper"),   QStringLiteral("how do"), QStringLiteral("how to"), QStringLiteral("which"),
    QStringLiteral("find"),     QStringLiteral("call"),
};
/// A query whose first word is one of these 32 verbs is an API lookup.
extern const QSet<QString> ACTION_VERBS;
/// A snake_case name, searched anywhere in the query as written. Compiled when the module loads;
/// matching only reads the compiled pattern, so the lookup test may use it on any thread.
extern const QRegularExpression SNAKE_CALLABLE_RE;
/// A dotted name (module.function, object.method); `\w` is the Unicode word class. Compiled when
/// the module loads, like SNAKE_CALLABLE_RE.
extern const QRegularExpression DOTTED_CALLABLE_RE;

inline const QString KB_UNAVAILABLE = QStringLiteral("Korvat knowledge base is unavailable.");
inline const QString KB_BUILDING = QStringLiteral(
    "The knowledge base is still building. Try again shortly or use search_korvat_api for code-level help.");
inline const QString NO_DOCUMENTATION = QStringLiteral("No relevant documentation found.");
inline const QString API_SEPARATOR = QStringLiteral("\n\n---\n");
inline const QString NO_API_MATCH = QStringLiteral("No Korvat API match");

/// Whether `query` most likely asks for a function of the product. Safe on any thread.
bool _looks_like_api_lookup(const QString& query);

/// The API index's matches for `query` with their doc texts, or "" when there are none, when the
/// index cannot be bound or when it fails. Blocking; binds nothing for a blank query.
QString _api_matches(const DocSearchServices& services, const QString& query);

/// The number of chunks asked for: k as described at search_korvat_docs, clamped to 1..10.
int chunk_count(const QJsonValue& k);

/// The tool's own formatting of chunks when the knowledge base cannot format them:
/// "[source] text" per chunk (600 code points of text at most), joined by blank lines and cut to
/// 3000 code points.
QString fallback_format(const std::vector<utils::KnowledgeChunk>& chunks);

} // namespace detail

} // namespace korvat::langgraph
