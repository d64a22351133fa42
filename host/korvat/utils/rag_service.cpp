/*
 * Indexes the Markdown files of a documentation folder in an in-memory SQLite full-text table and
 * answers questions from it. A builder thread, started by the constructor, cuts each file into
 * sections and inserts them as rows; finish_build() then publishes the outcome and wakes the
 * waiters. A search turns the question into a match expression for ranked(), which finds nothing
 * until the build has ended. Multi-hop retrieval searches again with words taken from the best
 * hit. One mutex guards the database, another the build error.
 */
#include <korvat/utils/rag_service.h>

#include <korvat/utils/code_points.h>
#include <korvat/utils/host_services.h>
#include <korvat/utils/words.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

Q_LOGGING_CATEGORY(lcRagService, "korvat.utils.ragService")

namespace korvat::utils {

namespace {

// Words as FTS5's unicode61 tokenizer sees them: letters and digits; everything else separates.
const QRegularExpression& word_pattern()
{
    // One compiled copy per thread: retrievals run on worker threads.
    thread_local const QRegularExpression pattern(QStringLiteral("[\\p{L}\\p{N}]+"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Lower-casing here lets the later comparisons with stop words, query words and terms already seen
// ignore case.
QStringList words_of(const QString& text)
{
    QStringList words;
    auto it = word_pattern().globalMatch(text.toLower());
    while (it.hasNext())
        words << it.next().captured();
    return words;
}

// A query never needs more terms than this; longer texts are cut to bound the work per search.
constexpr int MAX_QUERY_TERMS = 64;
// Body words added to the second hop besides the heading's words.
constexpr int EXPANSION_BODY_WORDS = 3;

// Common words that say nothing about a section's topic; kept out of the second hop.
const QSet<QString>& stop_words()
{
    static const QSet<QString> words = utils::word_set(
        QStringLiteral("a an and are as at be by can do does each for from has have how if in into is it its may "
                       "not of on one or so that the then there these this to two was when where which while with "
                       "without you your also only every more than they them their what will would should"));
    return words;
}

// Owns one prepared statement. When preparing fails, ok() is false and error() has SQLite's
// message. It must be destroyed before the database is closed, because sqlite3_close() refuses
// while statements remain.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK)
            _error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return _stmt != nullptr; }
    QString error() const { return _error; }
    sqlite3_stmt* get() const { return _stmt; }
    void bind(int index, const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which die with `utf8` at the end of this
        // method.
        sqlite3_bind_text(_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    QString text(int column) const
    {
        // The text is fetched before its byte count, because fetching may convert the value and
        // change its size.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(_stmt, column));
    }

private:
    sqlite3_stmt* _stmt = nullptr;
    QString _error;
};

bool exec(sqlite3* db, const char* sql, QString* error)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    // SQLite allocated the message, so SQLite has to free it; null is accepted.
    sqlite3_free(message);
    return false;
}

bool is_blank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The text of an ATX heading line ("# Title", "## Title ##"), or nothing for any other line. Read by
// hand in one pass: a pattern with a lazy title and optional closing hashes backtracks over runs of
// blanks and gives up on a line of a few thousand.
std::optional<QString> heading_text(QStringView line)
{
    qsizetype i = 0;
    while (i < 3 && i < line.size() && line[i] == u' ')
        ++i;
    const qsizetype hashes_start = i;
    while (i < line.size() && line[i] == u'#')
        ++i;
    if (i == hashes_start || i - hashes_start > 6)
        return std::nullopt;
    // Hashes alone make a heading with an empty title, which differs from the nullopt of an
    // ordinary line.
    if (i == line.size())
        return QString();
    // Without a blank after the hashes, as in "#tag", the line is ordinary text.
    if (!is_blank(line[i]))
        return std::nullopt;
    qsizetype start = i;
    qsizetype end = line.size();
    while (start < end && is_blank(line[start]))
        ++start;
    while (end > start && is_blank(line[end - 1]))
        --end;
    // A closing run of hashes after a blank is not part of the title.
    qsizetype closing = end;
    while (closing > start && line[closing - 1] == u'#')
        --closing;
    // In "## Title ##" the closing run starts at 9 after a blank at 8, so the end moves back to 8
    // and "Title" remains. In "# C#" a letter precedes the hash, which therefore stays.
    if (closing < end && closing > start && is_blank(line[closing - 1])) {
        end = closing;
        while (end > start && is_blank(line[end - 1]))
            --end;
    }
    return line.sliced(start, end - start).trimmed().toString();
}

} // namespace

namespace detail {

// Text ahead of the first heading goes under `untitled_heading`. A section with a blank body is
// dropped, so a heading directly followed by another leaves no section.
std::vector<Section> split_into_sections(const QString& markdown, const QString& untitled_heading)
{
    thread_local const QRegularExpression fence_line(QStringLiteral("^ {0,3}(```|~~~)"));

    std::vector<Section> sections;
    Section current{untitled_heading, {}};
    QString fence;
    const auto flush = [&] {
        current.body = current.body.trimmed();
        if (!current.body.isEmpty())
            sections.push_back(current);
    };
    for (const QString& line : markdown.split(u'\n')) {
        const QString stripped = line.endsWith(u'\r') ? line.chopped(1) : line;
        if (const auto fence_match = fence_line.match(stripped); fence_match.hasMatch()) {
            // `fence` holds the marker that opened the block, and the same marker has to close it:
            // "~~~" inside a "```" block is body text. Headings are not looked for within a fence,
            // so a "# comment" in sample code does not start a section.
            if (fence.isEmpty())
                fence = fence_match.captured(1);
            else if (fence == fence_match.captured(1))
                fence.clear();
        } else if (fence.isEmpty()) {
            if (auto heading = heading_text(stripped)) {
                flush();
                current = Section{std::move(*heading), {}};
                continue;
            }
        }
        current.body += stripped + u'\n';
    }
    flush();
    return sections;
}

// "Tabs, tabs work" becomes "tabs" OR "work", each term in its quotes. The limit counts distinct
// words, and a text without letters or digits gives an empty expression, for which ranked()
// returns no hits.
QString fts_match_expression(const QString& query)
{
    QStringList terms;
    QSet<QString> seen;
    for (const QString& word : words_of(query)) {
        if (terms.size() == MAX_QUERY_TERMS)
            break;
        if (seen.contains(word))
            continue;
        seen.insert(word);
        // A quoted string is always a plain term to FTS5; a quote inside one is written twice.
        terms << u'"' + QString(word).replace(u'"', QStringLiteral("\"\"")) + u'"';
    }
    return terms.join(QStringLiteral(" OR "));
}

} // namespace detail

KorvatKnowledgeBase::KorvatKnowledgeBase(QString docs_dir, BeforeBuild before_build)
    : _docs_dir(std::move(docs_dir))
{
    // Started in the body, once the members are initialized, because build() uses them from the
    // new thread. The hook runs on that thread too.
    _builder = std::thread([this, before_build = std::move(before_build)] { build(before_build); });
}

KorvatKnowledgeBase::~KorvatKnowledgeBase()
{
    // The order matters: the flag ends the file loop early, the join waits for the builder, and
    // then the database it was writing to can be closed.
    _stop = true;
    if (_builder.joinable())
        _builder.join();
    sqlite3_close(_db);
}

void KorvatKnowledgeBase::build(const BeforeBuild& before_build)
{
    if (before_build)
        before_build(_stop);

    QString error;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        // A failed open can still leave a handle; it carries the message and has to be closed.
        error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return finish_build(error);
    }
    // Held until build() returns, so finish_build() takes _state_mutex inside it. Taking the two
    // in the opposite order elsewhere could deadlock.
    std::lock_guard lock(_db_mutex);
    _db = db;
    // `source` is stored but not searched. The porter tokenizer stems words, so "loading" also
    // finds "loads".
    if (!exec(db,
              "CREATE VIRTUAL TABLE chunks USING fts5(source UNINDEXED, heading, body, "
              "tokenize = 'porter unicode61')",
              &error))
        return finish_build(error);

    const QDir root(_docs_dir);
    if (!root.exists())
        return finish_build(QStringLiteral("documentation folder %1 does not exist").arg(_docs_dir));
    QStringList files;
    QDirIterator it(_docs_dir, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Directory iteration has no fixed order; sorting makes the row ids repeatable, and ranked()
    // breaks ties by them.
    files.sort();

    Statement insert(db, "INSERT INTO chunks (source, heading, body) VALUES (?1, ?2, ?3)");
    if (!insert.ok())
        return finish_build(insert.error());
    if (!exec(db, "BEGIN", &error))
        return finish_build(error);
    int count = 0;
    qsizetype files_read = 0;
    for (const QString& path : files) {
        // Stopping is no error: the rows inserted so far are committed and the base still becomes
        // ready.
        if (_stop) {
            qCDebug(lcRagService, "Knowledge base build stopped after %lld of %lld files",
                    static_cast<long long>(files_read), static_cast<long long>(files.size()));
            break;
        }
        ++files_read;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcRagService, "Cannot read %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
            continue;
        }
        const QString relative = root.relativeFilePath(path);
        const QString markdown = QString::fromUtf8(file.readAll());
        for (const auto& section : detail::split_into_sections(markdown, QFileInfo(path).completeBaseName())) {
            // A section "Install" of guide/setup.md gets the source "guide/setup.md#Install".
            insert.bind(1, relative + u'#' + section.heading);
            insert.bind(2, section.heading);
            insert.bind(3, section.body);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) {
                error = QString::fromUtf8(sqlite3_errmsg(db));
                break;
            }
            // A statement that has been stepped must be reset before it can be bound again for the
            // next section.
            sqlite3_reset(insert.get());
            ++count;
        }
        if (!error.isEmpty())
            break;
    }
    QString commit_error;
    // The commit also runs after a failed insert, to end the transaction, and the insert's error
    // is the one kept.
    if (!exec(db, "COMMIT", &commit_error) && error.isEmpty())
        error = commit_error;
    // Set before finish_build() raises _ready, so whoever sees a ready base sees the final count.
    // After an error the zero makes ranked() ignore rows already inserted.
    _chunk_count = error.isEmpty() ? count : 0;
    finish_build(error);
}

void KorvatKnowledgeBase::finish_build(const QString& error)
{
    if (!error.isEmpty())
        qCWarning(lcRagService, "Knowledge base build failed: %s", qUtf8Printable(error));
    {
        // Changing _ready under the mutex keeps a waiter from missing the notification between its
        // check and its sleep. It is raised after a failure too, so waiters need build_error() to
        // tell the outcomes apart.
        std::lock_guard lock(_state_mutex);
        _build_error = error;
        _ready = true;
    }
    _ready_changed.notify_all();
}

std::optional<bool> KorvatKnowledgeBase::ready() const
{
    return _ready.load();
}

// False means the timeout passed; true means the build ended, whether or not it succeeded.
bool KorvatKnowledgeBase::wait_until_ready(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(_state_mutex);
    return _ready_changed.wait_for(lock, timeout, [this] { return _ready.load(); });
}

QString KorvatKnowledgeBase::build_error() const
{
    std::lock_guard lock(_state_mutex);
    return _build_error;
}

int KorvatKnowledgeBase::chunk_count() const
{
    return _ready ? _chunk_count.load() : 0;
}

std::vector<KorvatKnowledgeBase::Hit> KorvatKnowledgeBase::ranked(const QString& match, int k) const
{
    std::vector<Hit> hits;
    // Testing _ready before locking lets a search during the build return empty at once instead of
    // waiting for the builder's lock.
    if (!_ready || match.isEmpty() || k <= 0)
        return hits;
    std::lock_guard lock(_db_mutex);
    if (!_db || _chunk_count == 0)
        return hits;
    // The weights follow the column order: source counts nothing and a heading match four times a
    // body match. bm25() gives better matches smaller values, so ascending order puts the best
    // first.
    Statement select(_db,
                     "SELECT rowid, source, heading, body FROM chunks WHERE chunks MATCH ?1 "
                     "ORDER BY bm25(chunks, 0.0, 4.0, 1.0), rowid LIMIT ?2");
    if (!select.ok()) {
        qCWarning(lcRagService, "Knowledge query failed: %s", qUtf8Printable(select.error()));
        return hits;
    }
    select.bind(1, match);
    sqlite3_bind_int(select.get(), 2, k);
    int status;
    while ((status = sqlite3_step(select.get())) == SQLITE_ROW) {
        hits.push_back(
            Hit{sqlite3_column_int64(select.get(), 0), KnowledgeChunk{select.text(1), select.text(3)}, select.text(2)});
    }
    // A query that fails midway is logged, and the hits read up to then are still returned.
    if (status != SQLITE_DONE)
        qCWarning(lcRagService, "Knowledge query failed: %s", sqlite3_errmsg(_db));
    return hits;
}

std::vector<KnowledgeChunk> KorvatKnowledgeBase::search(const QString& query, int k) const
{
    std::vector<KnowledgeChunk> chunks;
    for (auto& hit : ranked(detail::fts_match_expression(query), k))
        chunks.push_back(std::move(hit.chunk));
    return chunks;
}

std::vector<KnowledgeChunk> KorvatKnowledgeBase::multi_hop_retrieve(const QString& query, int k)
{
    const std::vector<Hit> first = ranked(detail::fts_match_expression(query), k);
    if (first.empty())
        return {};

    // The second hop follows the best hit's own vocabulary: its heading, and the words its body
    // repeats most that the question did not already use.
    const QStringList query_words = words_of(query);
    QStringList expansion = words_of(first.front().heading);
    std::map<QString, int> frequency;
    for (const QString& word : words_of(first.front().chunk.text.value_or(QString())))
        if (word.size() >= 4 && !stop_words().contains(word) && !query_words.contains(word))
            ++frequency[word];
    // The map yields words in sorted order and the stable sort keeps it among equal counts, so the
    // same hit gives the same expansion.
    std::vector<std::pair<QString, int>> by_frequency(frequency.begin(), frequency.end());
    std::stable_sort(by_frequency.begin(), by_frequency.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (int i = 0; i < int(by_frequency.size()) && i < EXPANSION_BODY_WORDS; ++i)
        expansion << by_frequency[i].first;
    const std::vector<Hit> second = ranked(detail::fts_match_expression(expansion.join(u' ')), k);

    std::vector<KnowledgeChunk> merged;
    std::set<qint64> taken;
    // Space is checked before the row id is recorded; a section found by both hops is added once.
    const auto take = [&](const Hit& hit) {
        if (int(merged.size()) < k && taken.insert(hit.rowid).second)
            merged.push_back(hit.chunk);
    };
    // With k = 5 up to (5 + 1) / 2 = 3 first-hop hits lead, second-hop hits follow, and the
    // remaining first-hop hits fill what room is left. k is positive here, since otherwise the
    // first hop would have been empty.
    const auto lead = std::min<std::size_t>(first.size(), std::size_t(k + 1) / 2);
    std::for_each(first.begin(), first.begin() + qsizetype(lead), take);
    std::for_each(second.begin(), second.end(), take);
    std::for_each(first.begin() + qsizetype(lead), first.end(), take);
    return merged;
}

QString KorvatKnowledgeBase::format_context(const std::vector<KnowledgeChunk>& chunks, int max_chars)
{
    QStringList entries;
    for (const auto& chunk : chunks)
        entries << QStringLiteral("### %1\n%2")
                       .arg(chunk.source.value_or(QStringLiteral("doc")), chunk.text.value_or(QString()));
    // `max_chars` counts code points over the joined text, so the cut may fall inside an entry.
    return left_code_points(entries.join(QStringLiteral("\n\n")), max_chars);
}

QString knowledge_docs_dir()
{
    return HostServices::instance().setting(DOCS_DIR_SETTING, QStringLiteral(KORVAT_KNOWLEDGE_DOCS_DIR));
}

std::shared_ptr<KnowledgeBase> get_knowledge_base()
{
    // One base per documentation folder: a test that points the setting elsewhere gets a fresh one.
    static std::mutex mutex;
    static std::shared_ptr<KnowledgeBase> base;
    static QString base_dir;
    std::lock_guard lock(mutex);
    const QString dir = knowledge_docs_dir();
    // Callers holding the previous base keep it alive. If none do, replacing it runs its
    // destructor here, which waits for its builder thread while the mutex is held. The new base is
    // returned while it may still be building.
    if (!base || dir != base_dir) {
        base = std::make_shared<KorvatKnowledgeBase>(dir);
        base_dir = dir;
    }
    return base;
}

} // namespace korvat::utils
