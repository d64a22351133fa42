/*
 * Checks the documentation search from its small helpers up to whole searches against the shipped
 * knowledge. The helpers decide whether a question also goes to the API index, turn a loose JSON k
 * into a chunk count and format chunks when the knowledge base cannot. The whole searches run
 * through a fixture that installs fakes in the process-wide host services, drives the coroutine to
 * its end and compares the text or exception that comes out. Since the services are shared state,
 * they are reset before a new arrangement is installed. The last tests cover thread placement,
 * late binding and a search dropped halfway.
 */
#include <korvat/langgraph/rag.h>

#include <korvat/harness/knowledge/korvat_api.h>
#include <korvat/harness/knowledge/rag_tool.h>
#include <korvat/harness/types.h>
#include <korvat/utils/code_points.h>
#include <korvat/utils/host_services.h>

#include <doubles/run_task.h>
#include <support/log_capture.h>

#include "korvat/langgraph/support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace korvat::langgraph;
using korvat::utils::HostServices;
using korvat::utils::KnowledgeBase;
using korvat::utils::KnowledgeChunk;

namespace {

// These module names are half of the key, with the function name, under which tests install,
// remove or count a service. They must equal the names the search looks up, or a fake would never
// be called.
const QString RAG_SERVICE = korvat::utils::RAG_SERVICE_MODULE;
const QString KORVAT_API = korvat::harness::knowledge::KORVAT_API_MODULE;

using SearchApi = QString(const QString&, int, bool);

// QJsonDocument takes just an object or an array as its root, so the value is wrapped in an array
// to make scalars printable: 7 becomes [7]. Used for failure messages.
std::string text_of_json(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}
using GetKnowledgeBase = std::shared_ptr<KnowledgeBase>();

// A knowledge base whose answers the test sets, recording the calls it gets and their threads.
class FakeKnowledgeBase : public KnowledgeBase {
public:
    // std::nullopt stands for an unknown state, which the search must treat like "not ready".
    std::optional<bool> is_ready = true;
    // With the fallback formatter this default chunk reads "[guide.md#Intro] intro text", which
    // the answer table relies on.
    std::vector<KnowledgeChunk> chunks = {{QStringLiteral("guide.md#Intro"), QStringLiteral("intro text")}};
    std::optional<QString> formatted = QStringLiteral("BODY"); // std::nullopt: format_context throws
    std::function<void()> during_retrieval; // runs inside multi_hop_retrieve
    std::function<void()> during_ready; // runs inside ready

    std::optional<bool> ready() const override
    {
        // The call is recorded before the hook runs, so its thread is known even if the hook
        // throws.
        record(QStringLiteral("ready"));
        if (during_ready)
            during_ready();
        return is_ready;
    }
    std::vector<KnowledgeChunk> multi_hop_retrieve(const QString& query, int k) override
    {
        record(QStringLiteral("multi_hop_retrieve"));
        {
            // The lock ends before the hook below runs. A hook may block for long or throw, and
            // thread_of needs the same mutex in the meantime.
            std::lock_guard lock(mutex);
            retrieved_query = query;
            retrieved_k = k;
        }
        if (during_retrieval)
            during_retrieval();
        return chunks;
    }
    QString format_context(const std::vector<KnowledgeChunk>& given, int max_chars) override
    {
        record(QStringLiteral("format_context"));
        // Written without the lock because the search calls the formatter on the loop thread,
        // where the tests also read these fields.
        formatted_chunks = given;
        format_max_chars = max_chars;
        if (!formatted)
            throw std::runtime_error("formatter broke");
        return *formatted;
    }

    // Returns null when the call never came, which tests use to prove that a stage was not
    // reached.
    QThread* thread_of(const QString& call) const
    {
        std::lock_guard lock(mutex);
        const auto found = threads.find(call);
        return found == threads.end() ? nullptr : found->second;
    }

    // Mutable because ready and thread_of are const, yet must lock, and ready also writes the map
    // through record.
    mutable std::mutex mutex;
    mutable std::map<QString, QThread*> threads;
    QString retrieved_query;
    int retrieved_k = 0;
    std::vector<KnowledgeChunk> formatted_chunks;
    int format_max_chars = 0;

private:
    // Keeps just the latest thread for a call name; a second call overwrites the first.
    void record(const QString& call) const
    {
        std::lock_guard lock(mutex);
        threads[call] = QThread::currentThread();
    }
};

// The fixture holds the fakes' records and a shortcut for running one search. The fakes capture
// `this`, so they must not outlive the test, which is why TearDown resets the services as well as
// SetUp.
class RagTest : public ::testing::Test {
public:
    void SetUp() override { services.reset(); }
    void TearDown() override { services.reset(); }

    // Installs `kb` as what get_knowledge_base returns.
    void provide_knowledge_base(std::shared_ptr<KnowledgeBase> kb)
    {
        // The closure holds its own shared_ptr, so the services co-own the knowledge base until
        // they are reset or the function is replaced. A null `kb` is allowed and models a base
        // that does not exist yet.
        services.provide<GetKnowledgeBase>(RAG_SERVICE, "get_knowledge_base", [this, kb] {
            get_kb_thread = QThread::currentThread();
            return kb;
        });
    }
    // Installs a search_api that answers `answer` and records its arguments.
    void provide_search_api(const QString& answer)
    {
        // Arguments are stored as "query|limit|doc" with the flag as a digit, so a call with limit
        // 3 and doc set ends in "|3|1".
        services.provide<SearchApi>(KORVAT_API, "search_api",
                                    [this, answer](const QString& query, int limit, bool doc) {
                                        std::lock_guard lock(api_mutex);
                                        api_calls << QStringLiteral("%1|%2|%3").arg(query).arg(limit).arg(doc);
                                        api_thread = QThread::currentThread();
                                        return answer;
                                    });
    }
    QString search(const QJsonValue& query, const QJsonValue& k = QJsonValue(5))
    {
        // Runs the coroutine to its end on the calling thread. An exception that leaves the search
        // is thrown again here, so tests can expect it directly.
        return korvat::test::run_task(search_korvat_docs(host_services, query, k));
    }

    HostServices& services = HostServices::instance();
    // The tool's services as the host binds them: each call looks its function up in `services`.
    const DocSearchServices host_services = korvat::harness::knowledge::doc_search_services();
    // Guards api_calls and api_thread, which the fake search_api writes on a worker thread.
    // get_kb_thread is set on the loop thread and needs no lock.
    std::mutex api_mutex;
    QStringList api_calls;
    QThread* api_thread = nullptr;
    QThread* get_kb_thread = nullptr;
};

TEST(LooksLikeApiLookup, Cases)
{
    // There are three ways to qualify: a marker anywhere in the text regardless of case, an action
    // verb as the first word, or a name shaped like a callable. Markers match inside words but
    // verbs must be whole words, so "rapid" hits "api" while "Downloading" does not hit "load". In
    // "Volume_Reader" the snake pattern needs a lowercase letter or underscore after the "_" and
    // finds "R".
    const std::vector<std::pair<QString, bool>> cases = {
        {"How do I load a DICOM series?", true}, // marker "how do"
        {"rapid preview", true}, // "api" inside a word
        {"Which reader handles NIfTI?", true}, // "which"
        {"recall the settings", true}, // "call" inside a word
        {"show me the signatures", true},
        {"volume_reader", true}, // snake_case
        {"Volume_Reader", false}, // the name patterns are case-sensitive
        {"viewer.reset", true}, // dotted
        {"e.g. anything", true},
        {"io.read_volume", true},
        {"Résumé.view", true}, // \w is Unicode: "Résumé" is one word
        {"Segment the liver", true}, // first word is a verb
        {"LOAD the image", true},
        {"42 load", true}, // digits separate words
        {"Copy-paste a volume", true},
        {"Please segment the liver", false},
        {"Downloading files", false},
        {"3D viewer", false}, // words "d" and "viewer"
        {"", false},
        {"  \t\n ", false},
        {"what is a volume", false},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(detail::_looks_like_api_lookup(query), expected) << query.toStdString();
    EXPECT_EQ(detail::ACTION_VERBS.size(), 32);
}

// The fixed vocabulary of the module: a typo in any of it changes which questions reach the API index.
TEST(RagConstants, NamesMarkersVerbsAndPatterns)
{
    EXPECT_EQ(RAG_TOOL_NAME, "search_korvat_docs");
    // Markers are compared as a list, so their order counts too; the verbs below are compared as a
    // set, where it does not.
    EXPECT_EQ(
        detail::API_LOOKUP_MARKERS,
        (QStringList{"function", "method", "api", "signature", "helper", "how do", "how to", "which", "find", "call"}));
    const QStringList verbs = {
        "read",   "load",     "open",    "save",      "write",     "export", "get",  "find",
        "list",   "generate", "compute", "calculate", "create",    "build",  "make", "convert",
        "resize", "zoom",     "flatten", "project",   "normalize", "scale",  "roll", "crop",
        "filter", "process",  "segment", "threshold", "extract",   "copy",   "move", "delete",
    };
    EXPECT_EQ(detail::ACTION_VERBS, QSet<QString>(verbs.begin(), verbs.end()));

    // Case-sensitive patterns; only the dotted one uses the Unicode word class.
    EXPECT_EQ(detail::SNAKE_CALLABLE_RE.pattern(), "[a-z_]+_[a-z_]+");
    EXPECT_EQ(detail::SNAKE_CALLABLE_RE.patternOptions(), QRegularExpression::NoPatternOption);
    EXPECT_EQ(detail::DOTTED_CALLABLE_RE.pattern(), "[A-Za-z_]\\w*\\.[a-z_]\\w*");
    // The Unicode option lets \w match "é". Without it "Résumé.view" would fail, because no ASCII
    // word reaches the dot.
    EXPECT_EQ(detail::DOTTED_CALLABLE_RE.patternOptions(), QRegularExpression::UseUnicodePropertiesOption);
    EXPECT_TRUE(detail::SNAKE_CALLABLE_RE.isValid());
    EXPECT_TRUE(detail::DOTTED_CALLABLE_RE.isValid());
}

// The lookup test runs on worker threads; searches running at once share the module's patterns.
TEST(LooksLikeApiLookup, AgreesAcrossThreads)
{
    const QStringList queries = {"volume_reader",     "Volume_Reader",
                                 "viewer.reset",      QString::fromUtf8("Résumé.view"),
                                 "Segment the liver", "Please segment the liver",
                                 "3D viewer",         "rapid preview"};
    // The reference answers are computed on one thread before the workers start and are only read
    // afterwards, so they need no lock.
    std::vector<bool> expected;
    for (const QString& query : queries)
        expected.push_back(detail::_looks_like_api_lookup(query));

    // Workers add to an atomic counter and the test checks it after joining, which keeps the 12800
    // comparisons (8 threads, 200 rounds, 8 queries) out of the test framework.
    std::atomic<int> disagreements{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                // `queries` is const, so indexing uses the overload that cannot detach the shared
                // list.
                for (qsizetype i = 0; i < queries.size(); ++i) {
                    if (detail::_looks_like_api_lookup(queries[i]) != expected[size_t(i)])
                        ++disagreements;
                }
            }
        });
    }
    // Joining comes before the check, so the counter is final and the captured locals outlive
    // their users.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(disagreements, 0);
}

TEST(ChunkCount, Conversions)
{
    // Null, false, zero and empty values mean "not given" and become 5. Other values are cut
    // toward zero and clamped to 1..10. The order matters: 0.5 is not zero, so it is cut to 0 and
    // clamped to 1, and the text "0" is not empty, so it also gives 1. 1e300 and the long digit
    // strings must be clamped without passing through a plain int conversion, which cannot hold
    // them.
    const std::vector<std::pair<QJsonValue, int>> cases = {
        {QJsonValue(), 5},
        {QJsonValue(QJsonValue::Undefined), 5},
        {false, 5},
        {0, 5},
        {0.0, 5},
        {-0.0, 5},
        {QString(), 5},
        {QJsonArray(), 5},
        {QJsonObject(), 5},
        {true, 1},
        {3, 3},
        {25, 10},
        {-3, 1},
        {2.9, 2},
        {-2.9, 1},
        {0.5, 1},
        {1e300, 10},
        {-1e300, 1},
        {QStringLiteral("7"), 7},
        {QStringLiteral(" 7\n"), 7},
        {QStringLiteral("+8"), 8},
        {QStringLiteral("-3"), 1},
        {QStringLiteral("1_0"), 10},
        {QStringLiteral("007"), 7},
        {QStringLiteral("0"), 1},
        {QStringLiteral("99999999999999999999999"), 10},
        {QStringLiteral("-99999999999999999999999"), 1},
        {QString::fromUtf8("٣"), 3}, // Arabic-Indic digit three
    };
    for (const auto& [k, expected] : cases)
        EXPECT_EQ(detail::chunk_count(k), expected) << text_of_json(k);
}

TEST(ChunkCount, RefusedValues)
{
    // Text must be a whole decimal number, so "2.9" is refused although the number 2.9 is
    // accepted. An underscore may stand only between two digits. A single blank is not empty text,
    // so it gets no default, and the same holds for an array or object with content. NaN and the
    // infinities have no integer value to clamp.
    const std::vector<QJsonValue> refused = {
        QStringLiteral("abc"),
        QStringLiteral("2.9"),
        QStringLiteral("1__0"),
        QStringLiteral("_1"),
        QStringLiteral("1_"),
        QStringLiteral(" "),
        QStringLiteral("+"),
        QStringLiteral("0x10"),
        QStringLiteral("²"),
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        QJsonArray{1},
        QJsonObject{{"n", 1}},
    };
    for (const QJsonValue& k : refused)
        EXPECT_THROW(detail::chunk_count(k), std::invalid_argument) << text_of_json(k);
}

TEST(FallbackFormat, EntriesAndCodePointCuts)
{
    // A missing or empty source is shown as "doc", and a missing text as nothing after the label.
    // Entries are joined by a blank line.
    EXPECT_EQ(detail::fallback_format({{std::nullopt, QStringLiteral("abc")}}), "[doc] abc");
    EXPECT_EQ(detail::fallback_format({{QString(), std::nullopt}, {QStringLiteral("a.md#B"), QString()}}),
              "[doc] \n\n[a.md#B] ");

    // The emoji takes two UTF-16 units, so a cut at 600 units would keep 300 of them. The limit
    // counts code points and keeps 600, and the four characters of "[s] " make 604.
    QString emoji_text;
    for (int i = 0; i < 700; ++i)
        emoji_text += QString::fromUtf8("😀");
    const QString one = detail::fallback_format({{QStringLiteral("s"), emoji_text}});
    EXPECT_EQ(one, "[s] " + korvat::utils::left_code_points(emoji_text, 600));
    EXPECT_EQ(korvat::utils::code_point_count(one), 604);

    // Ten chunks of 600 characters: 10 * (6 + 600) + 9 * 2 characters, cut to exactly 3000.
    std::vector<KnowledgeChunk> ten(10, KnowledgeChunk{QStringLiteral("s.md"), QString(700, u'x')});
    // The label "[s.md] " has 7 characters, so an entry is 607 long and a full step with its
    // separator 609. Four steps make 2436, which puts the cut inside the fifth entry.
    const QString body = detail::fallback_format(ten);
    EXPECT_EQ(body.size(), 3000);
    EXPECT_TRUE(body.startsWith("[s.md] " + QString(600, u'x') + "\n\n[s.md] x"));
}

TEST_F(RagTest, ApiMatches)
{
    korvat::test::LogCapture log;
    // A blank query binds nothing.
    EXPECT_EQ(detail::_api_matches(host_services, QStringLiteral("  ")), QString());
    // The count covers lookups of any service, so a blank query must return before it touches the
    // host at all.
    EXPECT_EQ(services.lookup_count(), 0);

    provide_search_api(QStringLiteral("Korvat API matches for 'x':\nio.read_volume"));
    EXPECT_EQ(detail::_api_matches(host_services, QStringLiteral(" read_volume ")),
              "Korvat API matches for 'x':\nio.read_volume");
    EXPECT_EQ(api_calls, QStringList{" read_volume |3|1"}); // untrimmed, limit 3, with doc

    // The index reports a miss as ordinary text. It has to be recognised and dropped, or it would
    // be appended to answers as if it were a match.
    provide_search_api(QStringLiteral("No Korvat API match for 'zebra'."));
    EXPECT_EQ(detail::_api_matches(host_services, QStringLiteral("zebra")), QString());

    // The three failures that follow (a throwing function, a missing one and a module that cannot
    // load) yield the same empty text as a miss. API matches are an extra and must not break a
    // search.
    services.provide<SearchApi>(KORVAT_API, "search_api",
                                [](const QString&, int, bool) -> QString { throw std::runtime_error("index broke"); });
    EXPECT_EQ(detail::_api_matches(host_services, QStringLiteral("zebra")), QString());

    services.remove(KORVAT_API, "search_api");
    EXPECT_EQ(detail::_api_matches(host_services, QStringLiteral("zebra")), QString());
    services.fail_module(KORVAT_API, QStringLiteral("the API index cannot be loaded"));
    EXPECT_EQ(detail::_api_matches(host_services, QStringLiteral("zebra")), QString());

    // The debug log is where a failure can be told from a miss. Blank queries, matches and misses
    // leave no line, so exactly three remain, in the order they were provoked.
    EXPECT_EQ(log.messages(QtDebugMsg, QStringLiteral("korvat.langgraph.rag")),
              (QStringList{
                  "search_api failed: index broke",
                  "search_api unavailable: korvat.harness.knowledge.korvat_api has no search_api",
                  "search_api unavailable: the API index cannot be loaded",
              }));
}

// Every cell of the answer table, for a lookup query with and without API matches.
TEST_F(RagTest, AnswerTable)
{
    const QString lookup = QStringLiteral("How do I load a DICOM series?");
    const QString matches = QStringLiteral("Korvat API matches for 'x':\nradmoor.read_series_slice");
    struct Case {
        const char* name;
        std::function<void(RagTest&)> arrange; // sets up the knowledge base side
        // Expected when the index has no match or is not consulted. With matches it survives just
        // for rows that have a body.
        QString answer_without_api; // with api_block empty; with matches: see below
        bool documentation; // the answer carries a body
    };
    // Returns a function that builds a fresh fake when called, because a row is arranged three
    // times with a reset in between. `change` is captured by value since the returned function
    // outlives this call.
    const auto with_kb = [](std::function<void(FakeKnowledgeBase&)> change) {
        return [change](RagTest& test) {
            auto kb = std::make_shared<FakeKnowledgeBase>();
            change(*kb);
            test.provide_knowledge_base(kb);
        };
    };
    // The rows follow the search through its stages: binding the getter, getting a base,
    // readiness, retrieval, formatting. An unknown readiness counts as building, and an empty
    // formatted body counts as no documentation even though chunks were found. A formatter that
    // throws is replaced by the built-in format.
    const std::vector<Case> cases = {
        {"unbindable", [](RagTest& t) { t.services.remove(RAG_SERVICE, "get_knowledge_base"); }, detail::KB_UNAVAILABLE,
         false},
        {"module fails", [](RagTest& t) { t.services.fail_module(RAG_SERVICE, QStringLiteral("boom")); },
         detail::KB_UNAVAILABLE, false},
        {"no base", [](RagTest& t) { t.provide_knowledge_base(nullptr); }, detail::KB_BUILDING, false},
        {"not ready", with_kb([](FakeKnowledgeBase& kb) { kb.is_ready = false; }), detail::KB_BUILDING, false},
        {"ready unknown", with_kb([](FakeKnowledgeBase& kb) { kb.is_ready = std::nullopt; }), detail::KB_BUILDING,
         false},
        {"no chunks", with_kb([](FakeKnowledgeBase& kb) { kb.chunks.clear(); }), detail::NO_DOCUMENTATION, false},
        {"empty body", with_kb([](FakeKnowledgeBase& kb) { kb.formatted = QString(); }), detail::NO_DOCUMENTATION,
         false},
        {"body", with_kb([](FakeKnowledgeBase&) {}), QStringLiteral("BODY"), true},
        {"fallback body", with_kb([](FakeKnowledgeBase& kb) { kb.formatted = std::nullopt; }),
         QStringLiteral("[guide.md#Intro] intro text"), true},
    };
    // Created outside the loop, so it gathers the messages of all rows and survives the service
    // resets.
    korvat::test::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No API match: the knowledge base's answer alone.
        services.reset();
        c.arrange(*this);
        provide_search_api(QStringLiteral("No Korvat API match for 'x'."));
        EXPECT_EQ(search(lookup), c.answer_without_api);

        // API matches: documentation first, then the separator and the matches; else the matches alone.
        services.reset();
        c.arrange(*this);
        provide_search_api(matches);
        // A status text such as KB_BUILDING gives way to the matches, whereas "BODY" is kept and
        // gives "BODY", the separator and then the matches.
        EXPECT_EQ(search(lookup), c.documentation ? c.answer_without_api + "\n\n---\n" + matches : matches);

        // A question that is no API lookup never consults the index.
        services.reset();
        c.arrange(*this);
        provide_search_api(matches);
        EXPECT_EQ(search(QStringLiteral("volume windowing")), c.answer_without_api);
        // The reset above also cleared the lookup count, so zero speaks for this search alone.
        EXPECT_EQ(services.lookup_count(KORVAT_API, "search_api"), 0);
    }
    // Only the unbindable knowledge base is logged (three searches per case); a failing formatter is not.
    const QStringList messages = log.messages(QtDebugMsg, QStringLiteral("korvat.langgraph.rag"));
    // Two rows, "unbindable" and "module fails", with three searches apiece make 6.
    EXPECT_EQ(messages.size(), 6);
    for (const QString& message : messages)
        EXPECT_TRUE(message.startsWith("ragService unavailable: ")) << message.toStdString();
}

TEST_F(RagTest, RetrievalArguments)
{
    auto kb = std::make_shared<FakeKnowledgeBase>();
    provide_knowledge_base(kb);
    provide_search_api(QStringLiteral("No Korvat API match"));

    // The empty text is no API lookup, so the index stays untouched, but the knowledge base is
    // still asked. A null k becomes 5.
    EXPECT_EQ(search(QJsonValue(), QJsonValue()), "BODY"); // a query of no value is the empty text
    EXPECT_EQ(kb->retrieved_query, QString());
    EXPECT_EQ(kb->retrieved_k, 5);
    EXPECT_EQ(services.lookup_count(KORVAT_API, "search_api"), 0);

    // The query reaches the knowledge base with its blanks intact, and 2.9 is cut to 2. The
    // formatter gets the retrieved chunks as they are, with the 3000 character limit.
    search(QStringLiteral("  padded  "), 2.9);
    EXPECT_EQ(kb->retrieved_query, "  padded  ");
    EXPECT_EQ(kb->retrieved_k, 2);
    EXPECT_EQ(kb->formatted_chunks, kb->chunks);
    EXPECT_EQ(kb->format_max_chars, 3000);

    // A bad k or a query that is not text is the caller's error and leaves as invalid_argument
    // instead of becoming an answer.
    EXPECT_THROW(search(QStringLiteral("q"), QStringLiteral("abc")), std::invalid_argument);
    EXPECT_THROW(search(QStringLiteral("q"), std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(search(42), std::invalid_argument);
}

TEST_F(RagTest, UnguardedKnowledgeBaseErrorsLeaveTheSearch)
{
    auto kb = std::make_shared<FakeKnowledgeBase>();
    kb->during_retrieval = [] { throw std::runtime_error("index corrupted"); };
    provide_knowledge_base(kb);
    // Caught by hand because the message matters as well as the type: the exception crosses from a
    // worker thread and must arrive intact.
    try {
        search(QStringLiteral("volume windowing"));
        FAIL() << "the retrieval error should leave the search";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "index corrupted"); // unchanged by the worker pool
    }
}

TEST_F(RagTest, HardCancellationInAWorkerJobLeavesTheSearch)
{
    auto kb = std::make_shared<FakeKnowledgeBase>();
    // Cancellation must keep its own type on the way out of the worker. If it were turned into an
    // answer or another error, the caller could not tell that the run was stopped.
    kb->during_retrieval = [] { throw korvat::harness::OperationCancelled{}; };
    provide_knowledge_base(kb);
    EXPECT_THROW(search(QStringLiteral("volume windowing")), korvat::harness::OperationCancelled);
}

// Failures of the knowledge base itself are the harness's to report: none becomes an answer.
TEST_F(RagTest, KnowledgeBaseFailuresLeaveTheSearch)
{
    struct Case {
        const char* name;
        std::function<void(RagTest&)> arrange;
    };
    // The three rows fail on both sides of the thread switch: the getter and ready run on the loop
    // thread, retrieval on a worker.
    const std::vector<Case> cases = {
        {"get_knowledge_base raises",
         [](RagTest& t) {
             t.services.provide<GetKnowledgeBase>(
                 RAG_SERVICE, "get_knowledge_base",
                 []() -> std::shared_ptr<KnowledgeBase> { throw std::runtime_error("kb broke"); });
         }},
        {"ready raises",
         [](RagTest& t) {
             auto kb = std::make_shared<FakeKnowledgeBase>();
             kb->during_ready = [] { throw std::runtime_error("kb broke"); };
             t.provide_knowledge_base(kb);
         }},
        {"retrieval raises",
         [](RagTest& t) {
             auto kb = std::make_shared<FakeKnowledgeBase>();
             kb->during_retrieval = [] { throw std::runtime_error("kb broke"); };
             t.provide_knowledge_base(kb);
         }},
    };
    korvat::test::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.reset();
        c.arrange(*this);
        // Matches are on offer, so a search that swallowed the error would have a plausible answer
        // to return and the test would notice.
        provide_search_api(QStringLiteral("Korvat API matches for 'x':\nio.read_volume"));
        EXPECT_THROW(search(QStringLiteral("find read_volume")), std::runtime_error);
    }
    // The exception itself carries the failure, so the search adds no log line of its own.
    EXPECT_TRUE(log.messages(QtDebugMsg, QStringLiteral("korvat.langgraph.rag")).isEmpty());
}

// k is read only once the knowledge base is ready to be asked: before that, an unreadable k is no error.
TEST_F(RagTest, ChunkCountIsReadOnlyForAReadyKnowledgeBase)
{
    // chunk_count refuses this text, so whether the search throws shows whether k was read.
    const QJsonValue unreadable = QStringLiteral("abc");
    services.remove(RAG_SERVICE, "get_knowledge_base");
    EXPECT_EQ(search(QStringLiteral("volume windowing"), unreadable), detail::KB_UNAVAILABLE);

    auto kb = std::make_shared<FakeKnowledgeBase>();
    kb->is_ready = false;
    provide_knowledge_base(kb);
    EXPECT_EQ(search(QStringLiteral("volume windowing"), unreadable), detail::KB_BUILDING);

    // The same fake is still installed; flipping its flag is enough for the next search to go one
    // stage further.
    kb->is_ready = true;
    EXPECT_THROW(search(QStringLiteral("volume windowing"), unreadable), std::invalid_argument);
    // k is converted before the retrieval is handed to a worker, so a refused k costs no
    // retrieval.
    EXPECT_EQ(kb->thread_of("multi_hop_retrieve"), nullptr);
}

TEST_F(RagTest, BlockingJobsRunOnWorkersTheRestOnTheLoopThread)
{
    auto kb = std::make_shared<FakeKnowledgeBase>();
    provide_knowledge_base(kb);
    provide_search_api(QStringLiteral("Korvat API matches for 'x':\nio.read_volume"));

    // The query contains the marker "find" and the base has a body, so this one search passes
    // through both blocking jobs and the formatter.
    EXPECT_TRUE(search(QStringLiteral("find read_volume")).startsWith("BODY\n\n---\n"));
    // The test's own thread drives the coroutine, so it is the loop thread the stages are compared
    // with.
    QThread* const loop = QThread::currentThread();
    EXPECT_EQ(get_kb_thread, loop);
    EXPECT_EQ(kb->thread_of("ready"), loop);
    EXPECT_EQ(kb->thread_of("format_context"), loop);
    // A call that never ran would have a null thread, which also differs from `loop`. The null
    // check keeps the next comparison from passing for that reason.
    ASSERT_NE(kb->thread_of("multi_hop_retrieve"), nullptr);
    EXPECT_NE(kb->thread_of("multi_hop_retrieve"), loop);
    ASSERT_NE(api_thread, nullptr);
    EXPECT_NE(api_thread, loop);
}

TEST_F(RagTest, NothingIsBoundBeforeASearch)
{
    int factory_calls = 0;
    using MakeTool =
        korvat::llm::ChatTool(QString, QString, QJsonObject, std::function<QCoro::Task<QString>(QJsonObject)>);
    // Counts the calls and passes them on to the real make_tool, so the tools built below are
    // usable.
    services.provide<MakeTool>(korvat::llm::CHAT_MODULE, "make_tool",
                               [&](QString name, QString description, QJsonObject schema, auto func) {
                                   ++factory_calls;
                                   return korvat::llm::make_tool(name, description, schema, func);
                               });
    const korvat::llm::ChatTool first = build_rag_tool(host_services);
    const korvat::llm::ChatTool second = build_rag_tool(host_services);
    EXPECT_EQ(factory_calls, 2);
    EXPECT_EQ(services.lookup_count(korvat::llm::CHAT_MODULE, "make_tool"), 2);
    // The total equals the two factory lookups, which proves that building a tool touches no other
    // service. A knowledge base installed after the tool was built is therefore still found.
    EXPECT_EQ(services.lookup_count(), 2); // neither the knowledge base nor the API index

    EXPECT_EQ(first.name, "search_korvat_docs");
    EXPECT_EQ(first.description, "Retrieve relevant Korvat knowledge chunks for *query*.");
    const QJsonObject properties = first.args_schema.value("properties").toObject();
    EXPECT_EQ(properties.value("query").toObject().value("type"), "string");
    EXPECT_EQ(properties.value("k").toObject().value("type"), "integer");
    EXPECT_EQ(properties.value("k").toObject().value("default"), 5);
    // k is optional for the caller: the schema offers 5, and the call without k below gets 5 as
    // well.
    EXPECT_EQ(first.args_schema.value("required").toArray(), QJsonArray{"query"});

    // Running the tool binds the knowledge base, once per search.
    auto kb = std::make_shared<FakeKnowledgeBase>();
    provide_knowledge_base(kb);
    EXPECT_EQ(korvat::test::run_task(second.func(QJsonObject{{"query", "volume windowing"}, {"k", 3}})), "BODY");
    EXPECT_EQ(kb->retrieved_k, 3);
    korvat::test::run_task(first.func(QJsonObject{{"query", "volume windowing"}}));
    EXPECT_EQ(kb->retrieved_k, 5);
    // Two tool runs make two lookups: the getter is not cached in the tool, so a replaced service
    // takes effect on the next search.
    EXPECT_EQ(services.lookup_count(RAG_SERVICE, "get_knowledge_base"), 2);

    // Without the factory no tool can be made, and this shows when the tool is built rather than
    // at its first search.
    services.remove(korvat::llm::CHAT_MODULE, "make_tool");
    EXPECT_THROW(build_rag_tool(host_services), ServiceUnavailable);
}

// A caller that gives up on a search while the retrieval still runs leaves nothing dangling.
TEST_F(RagTest, AbandonedSearchWhileRetrievalRuns)
{
    auto kb = std::make_shared<FakeKnowledgeBase>();
    // `entered` tells the test that the worker is inside the retrieval, and `release` keeps it
    // there until the search has been destroyed.
    std::promise<void> entered;
    std::promise<void> release;
    // A std::function needs a copyable closure. A shared_future can be copied into it, a plain
    // future cannot.
    std::shared_future<void> released = release.get_future().share();
    kb->during_retrieval = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    provide_knowledge_base(kb);
    // Watches the knowledge base without owning it, so its expiry shows that the last owner has
    // let go.
    std::weak_ptr<KnowledgeBase> watched = kb;
    {
        auto task = search_korvat_docs(host_services, QStringLiteral("volume windowing"));
        // The API job comes first; the loop resumes the search after it.
        auto retrieval_started = entered.get_future();
        // Polls without waiting because this thread must also run the event loop. A blocking wait
        // would stop the search from resuming and reaching the retrieval.
        while (retrieval_started.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Drops the test's reference and the one held in the installed getter. From here on the
        // running search alone must keep the base alive, as the worker is still inside one of its
        // methods.
        kb.reset();
        services.reset();
    } // the task is destroyed while its coroutine awaits the worker
    // The worker may return only now, when the coroutine that awaited it is gone, so its
    // completion has nothing left to resume.
    release.set_value();
    QElapsedTimer timer;
    timer.start();
    // Events keep being processed so that anything the worker posts to this thread is handled. The
    // ten second limit turns a leaked reference into a failed check instead of a hang.
    while (!watched.expired() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(watched.expired()) << "the abandoned search should finish and release the knowledge base";
}

// The real host services: the shipped documentation and API catalogue.
TEST_F(RagTest, ShippedKnowledgeEndToEnd)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The callback holds up the build until `release` is set, which makes the "still building"
    // state certain rather than a matter of timing. The directory macro must expand to a string
    // literal, as QStringLiteral accepts nothing else.
    auto kb = std::make_shared<korvat::utils::KorvatKnowledgeBase>(
        QStringLiteral(KORVAT_KNOWLEDGE_DOCS_DIR), [released](const std::atomic<bool>&) { released.wait(); });
    provide_knowledge_base(kb);
    // No search_api is installed here, so the matches come from the index that the host has after
    // a reset.
    const QString building = search(QStringLiteral("How do I load a DICOM series?"));
    EXPECT_TRUE(building.startsWith("Korvat API matches for")) << "the API matches alone while building";
    EXPECT_FALSE(building.contains("\n\n---\n"));
    release.set_value();
    // An assertion rather than an expectation, because the checks below mean nothing if the base
    // is not ready.
    ASSERT_TRUE(kb->wait_until_ready(std::chrono::seconds(10)));

    const QString answer = search(QStringLiteral("How do I load a DICOM series?"), 3);
    EXPECT_TRUE(answer.startsWith("### volume-preview.md#Loading a DICOM series\n")) << answer.toStdString();
    // The index repeats the question in its heading, so the whole heading is searched for to find
    // where the documentation ends.
    const qsizetype separator = answer.indexOf("\n\n---\nKorvat API matches for 'How do I load a DICOM series?':\n");
    ASSERT_GT(separator, 0);
    // The 3000 character limit applies to the documentation part; the separator and the matches
    // come on top of it.
    EXPECT_LE(korvat::utils::code_point_count(answer.left(separator)), 3000);
    EXPECT_TRUE(answer.mid(separator).contains("korvat.utils.radmoor.read_series_slice"));
}

} // namespace
