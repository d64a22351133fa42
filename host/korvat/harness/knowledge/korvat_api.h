#pragma once
// The host's API index: a catalogue of the product's callables (name, signature, doc text), read
// from a JSON file and searched by name and words.

#include <QString>

#include <vector>

namespace korvat::harness::knowledge {

/// The host module path under which `search_api` is bound.
inline const QString KORVAT_API_MODULE = QStringLiteral("korvat.harness.knowledge.korvat_api");
/// Host setting naming the catalogue file; the catalogue shipped with the sources when unset.
inline const QString API_CATALOGUE_SETTING = QStringLiteral("korvat.harness.knowledge.korvat_api.catalogue");

struct ApiEntry {
    QString name; ///< dotted path, "korvat.langgraph.rag.build_rag_tool"
    QString signature; ///< "build_rag_tool() -> ChatTool"
    QString doc;

    bool operator==(const ApiEntry&) const = default;
};

/// Reads a catalogue: a JSON array of objects with "name", "signature" and "doc" texts.
/// Throws std::runtime_error when the file cannot be read or is not such an array; entries
/// without a name are skipped.
std::vector<ApiEntry> load_api_catalogue(const QString& path);

/// The catalogue file `search_api` reads.
QString api_catalogue_path();

/// The catalogue entries that match `query`, best first, at most `limit`, as text: a heading line,
/// then per match its name and signature, and its doc text when `with_doc`. A query word that names
/// a callable (its last name part, or its whole dotted name) weighs most, then words of the callable's
/// name, then words of its module path and doc text. Without a match the text reads
/// "No Korvat API match for '<query>'.". Reads the catalogue file again whenever it has changed (or
/// the setting names another one) since the last search; throws std::runtime_error when it cannot.
/// Safe on any thread.
QString search_api(const QString& query, int limit = 5, bool with_doc = false);

/// `search_api` over the given entries (no file access).
QString search_entries(const std::vector<ApiEntry>& entries, const QString& query, int limit, bool with_doc);

} // namespace korvat::harness::knowledge
