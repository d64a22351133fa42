// Any Markdown splits into sections with trimmed, non-empty bodies (also as many copies of it: a
// heading test that backtracks shows as a timeout), and any text gives an FTS5 match expression.
#include <fuzz/fuzz_input.h>

#include <korvat/utils/rag_service.h>

using namespace korvat::utils::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = korvat::fuzz::text_of(data, size);
    for (const QString& markdown : {text, korvat::fuzz::repeated_to(text, 64 * 1024)}) {
        for (const Section& section : split_into_sections(markdown, QStringLiteral("untitled"))) {
            if (section.body.isEmpty() || section.body != section.body.trimmed())
                std::abort();
        }
    }
    fts_match_expression(text);
    return 0;
}
