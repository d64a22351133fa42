/*
 * Answers text queries against a JSON catalogue of callables. A search resolves the catalogue
 * path, fetches a shared index that is rebuilt when the file changes, scores each entry by
 * identifiers and word stems, and formats the best ones as text. Entries and queries pass through
 * the same stems_of, which is what makes their words comparable. The cached index is the state
 * that threads share: it is replaced under a lock and not altered once built.
 */
#include <korvat/harness/knowledge/korvat_api.h>

#include <korvat/utils/host_services.h>
#include <korvat/utils/words.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace korvat::harness::knowledge {

namespace {

// Words that occur in almost every question or doc text and so say nothing about a callable.
const QSet<QString>& ignored_words()
{
    static const QSet<QString> words = utils::word_set(
        QStringLiteral("a an and are as at be by can do does for from has have how i if in into is it its me my of on "
                       "or so that the this to use using what when where which who why with you your korvat"));
    return words;
}

// A light stem so that "loads", "loaded" and "loading" meet "load".
QString stem(const QString& word)
{
    // At most one suffix is cut, and only if three letters remain: "loading" becomes "load", while
    // "ring" stays whole.
    for (const QLatin1StringView suffix : {QLatin1StringView("ing"), QLatin1StringView("ed"), QLatin1StringView("s")}) {
        if (word.endsWith(suffix) && word.size() - suffix.size() >= 3)
            return word.chopped(suffix.size());
    }
    return word;
}

// Searches run on worker threads: one compiled pattern per thread.
QSet<QString> stems_of(const QString& text)
{
    thread_local const QRegularExpression word(QStringLiteral("[a-z0-9]+"));
    QSet<QString> stems;
    // The pattern knows only lower case, hence toLower. An underscore separates words, so
    // "build_rag_tool" gives "build", "rag" and "tool".
    auto it = word.globalMatch(text.toLower());
    while (it.hasNext()) {
        const QString w = it.next().captured();
        // The ignored words are listed unstemmed, so this test has to come before stem.
        if (w.size() >= 2 && !ignored_words().contains(w))
            stems.insert(stem(w));
    }
    return stems;
}

// Dotted names stay in one piece, unlike in stems_of: "rag.build_rag_tool" is one identifier.
// Plain words of the query are returned too.
QStringList identifiers_of(const QString& query)
{
    thread_local const QRegularExpression identifier(
        QStringLiteral("[A-Za-z_][A-Za-z0-9_]*(?:\\.[A-Za-z_][A-Za-z0-9_]*)*"));
    QStringList identifiers;
    auto it = identifier.globalMatch(query);
    while (it.hasNext())
        identifiers << it.next().captured().toLower();
    return identifiers;
}

/// A catalogue entry with what a query is matched against, worked out once per catalogue.
struct IndexedEntry {
    // The entry with its original letter case, used for the output.
    ApiEntry entry;
    QString name; ///< lower case
    QString callable; ///< the name's last part
    QSet<QString> callable_stems;
    QSet<QString> module_stems;
    QSet<QString> doc_stems;
};

using ApiIndex = std::vector<IndexedEntry>;

ApiIndex index_of(std::vector<ApiEntry> entries)
{
    ApiIndex index;
    index.reserve(entries.size());
    for (ApiEntry& entry : entries) {
        IndexedEntry indexed;
        indexed.name = entry.name.toLower();
        // Without a dot this is -1, and mid(0) below then takes the whole name.
        const qsizetype last_dot = indexed.name.lastIndexOf(u'.');
        indexed.callable = indexed.name.mid(last_dot + 1);
        indexed.callable_stems = stems_of(indexed.callable);
        // left() with a negative length returns the whole text, so without this test an undotted
        // name would also count as its own module path.
        indexed.module_stems = stems_of(last_dot < 0 ? QString() : indexed.name.left(last_dot));
        indexed.doc_stems = stems_of(entry.doc);
        // The move comes last because the lines above still read the entry's name and doc.
        indexed.entry = std::move(entry);
        index.push_back(std::move(indexed));
    }
    return index;
}

// The query "build_rag_tool" against "korvat.langgraph.rag.build_rag_tool" scores 10 for the
// identifier and 3 for each of "build", "rag" and "tool", 19 in all before doc hits.
int score(const IndexedEntry& entry, const QStringList& identifiers, const QSet<QString>& query_stems)
{
    int total = 0;
    for (const QString& id : identifiers) {
        // The added dot makes a partial path match at a part boundary only: "rag.build_rag_tool"
        // fits the name above, "tool" does not.
        if (id == entry.name || id == entry.callable || entry.name.endsWith(u'.' + id)) {
            total += 10;
            // The identifier bonus is given once per entry, however many identifiers match.
            break;
        }
    }
    for (const QString& s : query_stems) {
        // A stem found in both the callable and the module path counts for the callable only.
        if (entry.callable_stems.contains(s))
            total += 3;
        else if (entry.module_stems.contains(s))
            total += 1;
        // Doc hits add to name hits, so one stem is worth at most 4.
        if (entry.doc_stems.contains(s))
            total += 1;
    }
    return total;
}

QString search_index(const ApiIndex& index, const QString& query, int limit, bool with_doc)
{
    const QStringList identifiers = identifiers_of(query);
    const QSet<QString> query_stems = stems_of(query);
    // The pointers refer into the index, which therefore has to outlive this call; the returned
    // text holds none of them.
    std::vector<std::pair<int, const ApiEntry*>> matches;
    for (const IndexedEntry& indexed : index) {
        if (const int s = score(indexed, identifiers, query_stems); s > 0)
            matches.emplace_back(s, &indexed.entry);
    }
    // The stable sort keeps entries with equal scores in catalogue order.
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Rejecting limits of 0 or less here matters for the loop below, where a negative limit cast
    // to size_t would become huge.
    if (matches.empty() || limit <= 0)
        return QStringLiteral("No Korvat API match for '%1'.").arg(query.trimmed());

    QStringList blocks;
    for (std::size_t i = 0; i < matches.size() && i < std::size_t(limit); ++i) {
        const ApiEntry& entry = *matches[i].second;
        QString block = entry.name + QStringLiteral("\n  ") + entry.signature;
        if (with_doc && !entry.doc.isEmpty())
            block += QStringLiteral("\n  ") + entry.doc;
        blocks << block;
    }
    // The query is filled in before the blocks are joined on, so a "%1" in a signature or doc text
    // stays as it is.
    return QStringLiteral("Korvat API matches for '%1':\n").arg(query.trimmed()) + blocks.join(QStringLiteral("\n\n"));
}

/// The indexed catalogue at `path`. The file is read again only when its path, modification time or
/// size differs from the cached one; a file that is gone is read again, and so fails as it should.
/// Searches run on worker threads, hence the lock.
std::shared_ptr<const ApiIndex> catalogue_index(const QString& path)
{
    // One catalogue is held at a time, so switching between two paths reads the file at each
    // switch.
    struct Cached {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        std::shared_ptr<const ApiIndex> index;
    };
    static std::mutex mutex;
    static Cached cached;

    // The stamps are taken before the content is read. If the file changes in between, the older
    // stamps are stored and the next search reads it again.
    const QFileInfo file(path);
    const QDateTime modified = file.lastModified();
    const qint64 size = file.size();
    // Held during loading too, so searches that arrive together wait for one load instead of
    // repeating it.
    std::lock_guard lock(mutex);
    // If loading throws, the assignment does not happen and the previous cache entry stays.
    if (!cached.index || !file.exists() || path != cached.path || modified != cached.modified || size != cached.size)
        cached = Cached{path, modified, size, std::make_shared<const ApiIndex>(index_of(load_api_catalogue(path)))};
    // The shared pointer keeps this index alive for its searcher even if another thread replaces
    // the cached one.
    return cached.index;
}

} // namespace

std::vector<ApiEntry> load_api_catalogue(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot read the API catalogue %1: %2").arg(path, file.errorString()).toStdString());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // An empty array is accepted and gives an empty catalogue; an empty file is a parse error.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw std::runtime_error(
            QStringLiteral("the API catalogue %1 is not a JSON array%2")
                .arg(path,
                     error.error != QJsonParseError::NoError ? QStringLiteral(": ") + error.errorString() : QString())
                .toStdString());
    std::vector<ApiEntry> entries;
    for (const QJsonValue& value : document.array()) {
        // A value that is not an object becomes an empty object, so it has no name and is skipped
        // below. A missing signature or doc becomes an empty text.
        const QJsonObject object = value.toObject();
        ApiEntry entry{object.value(u"name").toString(), object.value(u"signature").toString(),
                       object.value(u"doc").toString()};
        if (!entry.name.isEmpty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

QString api_catalogue_path()
{
    return utils::HostServices::instance().setting(API_CATALOGUE_SETTING, QStringLiteral(KORVAT_API_CATALOGUE));
}

QString search_entries(const std::vector<ApiEntry>& entries, const QString& query, int limit, bool with_doc)
{
    // The index is built anew on every call, which costs more than search_api's cached one for
    // repeated queries.
    return search_index(index_of(entries), query, limit, with_doc);
}

QString search_api(const QString& query, int limit, bool with_doc)
{
    // The temporary shared pointer lives until the end of this full expression, so the index stays
    // valid throughout the search.
    return search_index(*catalogue_index(api_catalogue_path()), query, limit, with_doc);
}

} // namespace korvat::harness::knowledge
