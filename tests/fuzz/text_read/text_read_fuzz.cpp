// Any file reads to text: never more code points than bytes, never marked cut below the caps, and
// the size label of any count is well formed.
#include <fuzz/fuzz_input.h>

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

using namespace korvat::toolboxes::glimora::handlers::scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = korvat::fuzz::bytes_of(data, size);
    const TextPreview preview = _read_text_preview(korvat::fuzz::write_file(QStringLiteral("input.txt"), bytes));
    if (preview.truncated || preview.text.size() > bytes.size() + 1)
        std::abort();
    std::uint64_t count = 0;
    for (size_t i = 0; i < size && i < 8; ++i)
        count = count << 8 | data[i];
    const QString label = _human_size(std::int64_t(count >> 1));
    if (label.isEmpty() || !label.endsWith(u'B'))
        std::abort();
    return 0;
}
