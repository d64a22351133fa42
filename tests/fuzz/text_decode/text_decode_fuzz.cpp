// Any bytes decode to text: the decoder never fails and never yields more code units than bytes + 1.
#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = korvat::toolboxes::glimora::handlers::scrivane::_decode(bytes);
    if (text.size() > qsizetype(size) + 1)
        std::abort();
    return 0;
}
