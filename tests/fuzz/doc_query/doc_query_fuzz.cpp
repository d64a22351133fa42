// Any query and k (a JSON list [query, k], or the input as the query text) reach a complete answer
// from a knowledge base and an API index that echo parts of the query, or std::invalid_argument.
#include <fuzz/fuzz_support.h>

#include <korvat/langgraph/rag.h>
#include <korvat/utils/rag_service.h>

#include <doubles/run_task.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

using namespace korvat::langgraph;
using korvat::utils::KnowledgeChunk;

namespace {

// A ready base whose chunks are pieces of the query itself.
class EchoBase : public korvat::utils::KnowledgeBase {
public:
    std::optional<bool> ready() const override { return true; }
    std::vector<KnowledgeChunk> multi_hop_retrieve(const QString& query, int k) override
    {
        std::vector<KnowledgeChunk> chunks;
        const QStringList words = query.split(u' ');
        for (int i = 0; i < k && i < words.size(); ++i)
            chunks.push_back({words[i].isEmpty() ? std::nullopt : std::optional(words[i]), query});
        return chunks;
    }
    QString format_context(const std::vector<KnowledgeChunk>& chunks, int) override
    {
        if (chunks.size() % 2 == 1)
            throw std::runtime_error("cannot format"); // the tool formats them itself then
        return QString::number(chunks.size());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    korvat::fuzz::ensure_application();
    const QJsonDocument doc = QJsonDocument::fromJson(korvat::fuzz::bytes_of(data, size));
    const QJsonArray args = doc.array();
    const QJsonValue query = doc.isArray() ? args.at(0) : QJsonValue(korvat::fuzz::text_of(data, size));
    const QJsonValue k = doc.isArray() ? args.at(1) : QJsonValue(5);

    DocSearchServices services;
    const auto base = std::make_shared<EchoBase>();
    services.get_knowledge_base = [base] { return base; };
    services.search_api = [](const QString& text, int limit, bool) { return text.left(limit * 10); };
    try {
        const QString answer = korvat::test::run_task(search_korvat_docs(services, query, k));
        if (answer.isEmpty())
            std::abort();
    } catch (const std::invalid_argument&) {
    }
    if (query.isString()) {
        detail::_looks_like_api_lookup(query.toString());
        detail::fallback_format(base->multi_hop_retrieve(query.toString(), 10));
    }
    try {
        const int count = detail::chunk_count(k);
        if (count < 1 || count > 10)
            std::abort();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
