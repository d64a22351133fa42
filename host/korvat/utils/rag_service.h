#pragma once
// The host's documentation knowledge base: a BM25-ranked full-text index (SQLite FTS5, in memory) of
// a folder of Markdown files, split into one chunk per heading. The index is built by a background
// thread; `ready()` stays false until it can answer.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;

namespace korvat::utils {

/// The host module path under which `get_knowledge_base` is bound.
inline const QString RAG_SERVICE_MODULE = QStringLiteral("korvat.utils.ragService");
/// Host setting naming the documentation folder; the folder shipped with the sources when unset.
inline const QString DOCS_DIR_SETTING = QStringLiteral("korvat.utils.ragService.docs_dir");

/// One retrieval result: a section of a document. Either member may be absent.
struct KnowledgeChunk {
    std::optional<QString> source; ///< a label such as "agent-nodes.md#Tools node"
    std::optional<QString> text;

    bool operator==(const KnowledgeChunk&) const = default;
};

/// What the agent's tools use of a knowledge base.
class KnowledgeBase {
public:
    virtual ~KnowledgeBase() = default;
    /// True once the base can answer. std::nullopt for a base that does not tell, which callers
    /// treat as not ready.
    virtual std::optional<bool> ready() const = 0;
    /// The chunks most relevant to `query`, best first, at most `k`. Blocking; callable from any thread.
    virtual std::vector<KnowledgeChunk> multi_hop_retrieve(const QString& query, int k) = 0;
    /// The chunks as context text for a model, at most `max_chars` code points. May throw.
    virtual QString format_context(const std::vector<KnowledgeChunk>& chunks, int max_chars) = 0;
};

class KorvatKnowledgeBase : public KnowledgeBase {
public:
    /// Runs first on the build thread; `stopping` turns true once the base is being destroyed.
    using BeforeBuild = std::function<void(const std::atomic<bool>& stopping)>;

    /// Starts indexing every "*.md" file below `docs_dir` on a background thread. `before_build`,
    /// when given, runs first on that thread (tests hold the build with it).
    explicit KorvatKnowledgeBase(QString docs_dir, BeforeBuild before_build = {});
    /// Stops an unfinished build between files (logging at debug level how far it came) and waits
    /// for the thread.
    ~KorvatKnowledgeBase() override;
    KorvatKnowledgeBase(const KorvatKnowledgeBase&) = delete;
    KorvatKnowledgeBase& operator=(const KorvatKnowledgeBase&) = delete;

    /// True once the build has ended. A build that failed (a missing folder, an SQLite error) also
    /// ends, with whatever it had indexed, so that callers do not wait forever; see `build_error()`.
    std::optional<bool> ready() const override;
    bool wait_until_ready(std::chrono::milliseconds timeout) const;
    QString build_error() const;
    /// Number of indexed chunks (0 before the build has ended).
    int chunk_count() const;

    /// One BM25-ranked query over headings and bodies (a heading match weighs more), best first.
    /// Any text is a valid query: its words are searched as quoted terms, so FTS5 operators and
    /// punctuation in it are plain text. Empty before the build has ended.
    std::vector<KnowledgeChunk> search(const QString& query, int k) const;

    /// Two hops: the query itself, then a query widened with the words of the best hit's heading
    /// and its most frequent body words. The first hop's better half comes first, then the second
    /// hop's new chunks, then the rest of the first hop, without duplicates, at most `k`.
    std::vector<KnowledgeChunk> multi_hop_retrieve(const QString& query, int k = 5) override;

    /// "### <source>\n<text>" per chunk, joined by blank lines and cut to `max_chars` code points.
    QString format_context(const std::vector<KnowledgeChunk>& chunks, int max_chars = 3000) override;

private:
    struct Hit {
        qint64 rowid = 0;
        KnowledgeChunk chunk;
        QString heading;
    };
    std::vector<Hit> ranked(const QString& match, int k) const;
    void build(const BeforeBuild& before_build);
    void finish_build(const QString& error);

    QString _docs_dir;
    sqlite3* _db = nullptr;
    mutable std::mutex _db_mutex; // one statement at a time on the connection
    std::atomic<bool> _stop{false};
    std::atomic<bool> _ready{false};
    std::atomic<int> _chunk_count{0};
    mutable std::mutex _state_mutex;
    mutable std::condition_variable _ready_changed;
    QString _build_error;
    std::thread _builder;
};

/// The host's shared knowledge base over the documentation folder (see DOCS_DIR_SETTING), created,
/// and its build started, at the first call. Never null in this stand-in.
std::shared_ptr<KnowledgeBase> get_knowledge_base();

/// The documentation folder the shared knowledge base indexes.
QString knowledge_docs_dir();

namespace detail {

/// A section of a Markdown document: the text below one heading up to the next heading.
struct Section {
    QString heading;
    QString body;
};

/// Splits Markdown at ATX headings ("# ..." to "###### ..."), ignoring "#" lines inside fenced
/// code blocks. Text before the first heading gets `untitled_heading`. Sections without body text
/// are dropped.
std::vector<Section> split_into_sections(const QString& markdown, const QString& untitled_heading);

/// The words of `query` as an FTS5 query of quoted terms joined by OR; empty when it has no words.
QString fts_match_expression(const QString& query);

} // namespace detail

} // namespace korvat::utils
