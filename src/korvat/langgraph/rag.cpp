/*
 * Answers a documentation query in two steps: an API index lookup for queries that look like a
 * request for a function, then a retrieval from the knowledge base. The API matches are fetched
 * first and kept, so every later dead end can still return them in place of a bare message. Both
 * blocking steps go through on_worker_pool, while binding the knowledge base and formatting its
 * chunks stay with the awaiting coroutine. build_rag_tool wraps the search as a chat tool and
 * passes the raw JSON arguments on, so the search itself must validate them.
 */
#include <korvat/langgraph/rag.h>

#include <korvat/utils/code_points.h>
#include <korvat/utils/json_text.h>
#include <korvat/utils/json_truth.h>
#include <korvat/utils/whole_numbers.h>
#include <korvat/utils/words.h>

#include <QException>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

Q_LOGGING_CATEGORY(lcRag, "korvat.langgraph.rag")

namespace korvat::langgraph {

namespace {

// Compiles `pattern` now rather than at its first match, so that matches from several threads only
// read the compiled pattern.
QRegularExpression compiled(const QString& pattern,
                            QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    QRegularExpression expression(pattern, options);
    expression.optimize();
    return expression;
}

} // namespace

namespace detail {

// Needs a lower-case letter or underscore on both sides of an underscore: read_file matches,
// MAX_SIZE does not.
const QRegularExpression SNAKE_CALLABLE_RE = compiled(QStringLiteral("[a-z_]+_[a-z_]+"));
const QRegularExpression DOTTED_CALLABLE_RE =
    compiled(QStringLiteral("[A-Za-z_]\\w*\\.[a-z_]\\w*"), QRegularExpression::UseUnicodePropertiesOption);

const QSet<QString> ACTION_VERBS = utils::word_set(QStringLiteral(
    "read load open save write export get find list generate compute calculate create build make convert resize "
    "zoom flatten project normalize scale roll crop filter process segment threshold extract copy move delete"));

} // namespace detail

namespace {

using utils::KnowledgeBase;
using utils::KnowledgeChunk;

constexpr int DEFAULT_K = 5;
constexpr int MIN_K = 1;
constexpr int MAX_K = 10;
constexpr int API_LIMIT = 3;
// Five full chunks of 600 already make 3000, so with their labels and separators the fallback text
// loses the end of the last one.
constexpr int FALLBACK_CHUNK_CHARS = 600;
constexpr int MAX_CONTEXT_CHARS = 3000;

const QString DESCRIPTION = QStringLiteral("Retrieve relevant Korvat knowledge chunks for *query*.");

// Only the query is required. A k left out reaches the search as undefined, which chunk_count
// turns into the same default that is advertised here.
QJsonObject args_schema()
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject{
             {QStringLiteral("query"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}},
             {QStringLiteral("k"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")}, {QStringLiteral("default"), DEFAULT_K}}},
         }},
        {QStringLiteral("required"), QJsonArray{QStringLiteral("query")}},
    };
}

// Runs `job` on the global worker pool and resumes with its result on the awaiting thread.
// QtConcurrent carries any exception of the job back wrapped in QUnhandledException; unwrapping it
// here lets the awaiting coroutine see the job's own exception, a hard cancellation included.
template <typename Job>
QCoro::Task<std::invoke_result_t<Job>> on_worker_pool(Job job)
{
    QFuture<std::invoke_result_t<Job>> future = QtConcurrent::run(QThreadPool::globalInstance(), std::move(job));
    // Holds the job's exception beyond the handler, so that it is rethrown after the wrapper is
    // gone.
    std::exception_ptr failure;
    try {
        auto result = co_await future;
        co_return result;
    } catch (const QUnhandledException& wrapped) {
        // A wrapper with nothing inside has no original to restore and is passed on as it is.
        if (!wrapped.exception())
            throw;
        failure = wrapped.exception();
    }
    std::rethrow_exception(failure);
}

// The query as text: null or undefined are the empty text; other non-text values are refused.
QString query_text(const QJsonValue& query)
{
    if (query.isString())
        return query.toString();
    if (query.isNull() || query.isUndefined())
        return QString();
    throw std::invalid_argument("query must be text, not " + utils::json_literal(query).toStdString());
}

// k as a text: a decimal integer as a person writes it. Far beyond the clamp range it is held at
// a bound that keeps the reading exact.
qint64 decimal_integer(const QString& text)
{
    // Far above MAX_K, so holding a value here cannot change the outcome: "5000000" is read as
    // 1000000 and still ends as 10 chunks.
    constexpr qint64 SATURATED = 1'000'000;
    const std::optional<std::int64_t> number = utils::written_whole_number(text, SATURATED);
    if (!number)
        throw std::invalid_argument("k is not a decimal integer: '" + text.toStdString() + "'");
    return *number;
}

// The answer when the documentation has nothing to add.
QString api_block_or(const QString& api_block, const QString& message)
{
    return api_block.isEmpty() ? message : api_block;
}

} // namespace

namespace detail {

// Tries the cheap substring markers first, then the name patterns, then the leading verb. "Resize
// the mask" passes by its first word; "the mask resize" fails all three.
bool _looks_like_api_lookup(const QString& query)
{
    // Built once on first use; the language makes that initialisation thread-safe, which matters
    // because this runs on pool threads.
    static const QRegularExpression word = compiled(QStringLiteral("[a-z]+"));

    const QString q = query.trimmed();
    if (q.isEmpty())
        return false;
    const QString low = q.toLower();
    for (const QString& marker : API_LOOKUP_MARKERS) {
        if (low.contains(marker))
            return true;
    }
    // Matched against the query as typed, because lower-casing would turn constants such as
    // MAX_SIZE into snake_case names.
    if (SNAKE_CALLABLE_RE.match(q).hasMatch() || DOTTED_CALLABLE_RE.match(q).hasMatch())
        return true;
    // Takes the first run of a to z, wherever it starts, so leading digits and punctuation are
    // skipped: "2 crop" yields "crop".
    const QRegularExpressionMatch first_word = word.match(low);
    return first_word.hasMatch() && ACTION_VERBS.contains(first_word.captured());
}

// Failures derived from std::exception end as an empty text with a debug log line, so a broken
// index costs the answer its API section and nothing more.
QString _api_matches(const DocSearchServices& services, const QString& query)
{
    if (query.trimmed().isEmpty())
        return QString();
    QString result;
    try {
        result = services.search_api(query, API_LIMIT, true);
    } catch (const ServiceUnavailable& error) {
        qCDebug(lcRag, "search_api unavailable: %s", error.what());
        return QString();
    } catch (const std::exception& error) {
        qCDebug(lcRag, "search_api failed: %s", error.what());
        return QString();
    }
    return result.contains(NO_API_MATCH) ? QString() : result;
}

int chunk_count(const QJsonValue& k)
{
    // Must come before the switch: it catches false, 0 and the empty text, which leaves true as
    // the only boolean to handle below.
    if (utils::is_empty_value(k))
        return DEFAULT_K;
    double n = 0;
    switch (k.type()) {
    case QJsonValue::Bool:
        n = 1;
        break;
    case QJsonValue::Double: {
        const double value = k.toDouble();
        if (!std::isfinite(value))
            throw std::invalid_argument("k must be a finite number, not " + utils::json_literal(k).toStdString());
        // Truncation comes after the empty test, so 0.5 becomes 0 and is raised to 1, while an
        // exact 0 asks for the default 5. Likewise 7.9 gives 7 and -3 gives 1.
        n = std::trunc(value);
        break;
    }
    case QJsonValue::String:
        n = double(decimal_integer(k.toString()));
        break;
    default:
        throw std::invalid_argument("k must be an integer, not " + utils::json_literal(k).toStdString());
    }
    // Clamped as a double, so a huge value never meets an int conversion.
    return int(std::clamp(n, double(MIN_K), double(MAX_K)));
}

QString fallback_format(const std::vector<KnowledgeChunk>& chunks)
{
    QStringList entries;
    for (const KnowledgeChunk& chunk : chunks) {
        // A missing and an empty source both become "doc"; the dereference is reached only when a
        // source is present.
        const QString source = chunk.source.value_or(QString()).isEmpty() ? QStringLiteral("doc") : *chunk.source;
        const QString text = utils::left_code_points(chunk.text.value_or(QString()), FALLBACK_CHUNK_CHARS);
        entries << u'[' + source + QStringLiteral("] ") + text;
    }
    return utils::left_code_points(entries.join(QStringLiteral("\n\n")), MAX_CONTEXT_CHARS);
}

} // namespace detail

llm::ChatTool build_rag_tool(DocSearchServices services)
{
    // Copied out first, because the lambda's capture moves `services`, and its factory with it,
    // before the call takes place.
    const auto make_tool = services.make_tool;
    return make_tool(RAG_TOOL_NAME, DESCRIPTION, args_schema(), [services = std::move(services)](QJsonObject args) {
        return search_korvat_docs(services, args.value(QStringLiteral("query")), args.value(QStringLiteral("k")));
    });
}

// The parameters are taken by value so that they live in the coroutine frame across the awaits.
// The query is checked before any service is touched.
QCoro::Task<QString> search_korvat_docs(DocSearchServices services, QJsonValue query_value, QJsonValue k)
{
    const QString query = query_text(query_value);

    // `services` is captured by reference to this coroutine's own parameter, so the frame has to
    // stay alive until the job ends.
    auto api_job = [&services, query] {
        return detail::_looks_like_api_lookup(query) ? detail::_api_matches(services, query) : QString();
    };
    const QString api_block = co_await on_worker_pool(std::move(api_job));

    std::shared_ptr<KnowledgeBase> kb;
    std::optional<QString> unavailable;
    try {
        // Only a failed binding becomes a message; any other exception of the service leaves the
        // search.
        kb = services.get_knowledge_base();
    } catch (const ServiceUnavailable& error) {
        unavailable = QString::fromUtf8(error.what());
    }
    if (unavailable) {
        qCDebug(lcRag, "ragService unavailable: %s", qUtf8Printable(*unavailable));
        co_return api_block_or(api_block, detail::KB_UNAVAILABLE);
    }
    // An unknown readiness counts as not ready, and a missing knowledge base gets the same answer.
    if (!kb || !kb->ready().value_or(false))
        co_return api_block_or(api_block, detail::KB_BUILDING);

    const int count = detail::chunk_count(k);
    // The shared pointer in the capture keeps the knowledge base alive while the worker uses it.
    auto retrieval_job = [kb, query, count] { return kb->multi_hop_retrieve(query, count); };
    const std::vector<KnowledgeChunk> chunks = co_await on_worker_pool(std::move(retrieval_job));
    if (chunks.empty())
        co_return api_block_or(api_block, detail::NO_DOCUMENTATION);

    // Stays unset only if the formatter throws. A formatter that returns an empty text is taken at
    // its word and leads to the no-documentation answer, not to the fallback.
    std::optional<QString> body;
    try {
        body = kb->format_context(chunks, MAX_CONTEXT_CHARS);
    } catch (const std::exception&) {
        // The tool's own formatting stands in; a failing formatter is not worth a log line.
    }
    if (!body)
        body = detail::fallback_format(chunks);
    if (body->isEmpty())
        co_return api_block_or(api_block, detail::NO_DOCUMENTATION);
    if (api_block.isEmpty())
        co_return *body;
    co_return *body + detail::API_SEPARATOR + api_block;
}

} // namespace korvat::langgraph
