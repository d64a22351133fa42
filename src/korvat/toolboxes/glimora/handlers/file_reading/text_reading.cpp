// Bounded reading of a text file and the strict decoding chain behind it.
#include <korvat/toolboxes/glimora/handlers/file_reading/text_reading.h>

#include <korvat/utils/code_points.h>
#include <korvat/utils/native_path.h>

#include <QStringDecoder>

#include <cstring>
#include <optional>

namespace korvat::toolboxes::glimora::handlers {

namespace {

// ---- UTF-8 ------------------------------------------------------------------------------------

struct Utf8Check {
    bool valid = false;
    // With a valid body that ends in the valid prefix of a sequence: where that prefix starts.
    std::optional<qsizetype> incomplete_tail;
};

// Well-formed UTF-8 as the Unicode standard's table of byte sequences defines it: no overlong forms,
// no encoded surrogates, nothing above U+10FFFF. Stops at the first fault without building text.
Utf8Check check_utf8(QByteArrayView data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        // Plain ASCII runs are the common case: skip them eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes + i, sizeof chunk);
            if (chunk & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int trail = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
        } else if (lead == 0xE0) {
            trail = 2;
            low = 0xA0;
        } else if (lead == 0xED) {
            trail = 2;
            high = 0x9F;
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            trail = 2;
        } else if (lead == 0xF0) {
            trail = 3;
            low = 0x90;
        } else if (lead == 0xF4) {
            trail = 3;
            high = 0x8F;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            trail = 3;
        } else {
            return {};
        }
        for (int k = 1; k <= trail; ++k) {
            if (i + k >= size)
                return {false, i};
            const unsigned char byte = bytes[i + k];
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (byte < lo || byte > hi)
                return {};
        }
        i += trail + 1;
    }
    return {true, std::nullopt};
}

std::optional<QString> decode_utf8(QByteArrayView data, bool cut)
{
    const Utf8Check check = check_utf8(data);
    if (!check.valid) {
        // A cut inside the last character leaves at most three bytes of a valid prefix.
        if (!cut || !check.incomplete_tail || data.size() - *check.incomplete_tail > 3)
            return std::nullopt;
        data = data.first(*check.incomplete_tail);
    }
    if (data.startsWith("\xEF\xBB\xBF"))
        data = data.sliced(3);
    // Valid input: the decoder only converts; ConvertInitialBom keeps a second mark as U+FEFF.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return QString(decoder(data));
}

// ---- UTF-16 -----------------------------------------------------------------------------------

enum class ByteOrder { Little, Big };

// Without a byte-order mark almost any even-length byte string is "valid" UTF-16, so it is read as
// UTF-16 only when NUL bytes clearly dominate one parity, as in text of mostly Latin characters.
std::optional<ByteOrder> guess_byte_order(QByteArrayView data)
{
    const qsizetype units = data.size() / 2;
    if (units == 0)
        return std::nullopt;
    qsizetype even_nuls = 0;
    qsizetype odd_nuls = 0;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        even_nuls += data[i] == '\0';
        odd_nuls += data[i + 1] == '\0';
    }
    auto dominates = [units](qsizetype nuls, qsizetype other) { return nuls * 4 >= units && other * 8 <= nuls; };
    if (dominates(odd_nuls, even_nuls))
        return ByteOrder::Little;
    if (dominates(even_nuls, odd_nuls))
        return ByteOrder::Big;
    return std::nullopt;
}

// Qt's UTF-16 decoder accepts lone surrogates and an odd trailing byte, so the strict form is ours.
std::optional<QString> decode_utf16(QByteArrayView data, bool cut)
{
    std::optional<ByteOrder> order;
    if (data.startsWith("\xFF\xFE")) {
        order = ByteOrder::Little;
        data = data.sliced(2);
    } else if (data.startsWith("\xFE\xFF")) {
        order = ByteOrder::Big;
        data = data.sliced(2);
    } else {
        order = guess_byte_order(data);
    }
    if (!order)
        return std::nullopt;
    if (data.size() % 2 != 0) {
        if (!cut)
            return std::nullopt;
        data.chop(1);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype units = data.size() / 2;
    const bool little = *order == ByteOrder::Little;
    auto unit_at = [bytes, little](qsizetype i) -> char16_t {
        const unsigned char a = bytes[2 * i];
        const unsigned char b = bytes[2 * i + 1];
        return static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
    };
    QString text(units, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    qsizetype written = 0;
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = unit_at(i);
        if (QChar::isLowSurrogate(unit))
            return std::nullopt;
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 == units) {
                if (cut)
                    break;
                return std::nullopt;
            }
            const char16_t next = unit_at(i + 1);
            if (!QChar::isLowSurrogate(next))
                return std::nullopt;
            out[written++] = unit;
            out[written++] = next;
            ++i;
            continue;
        }
        out[written++] = unit;
    }
    text.truncate(written);
    return text;
}

// ---- GB 18030 and Latin-1 ----------------------------------------------------------------------

std::optional<QString> decode_gb18030(QByteArrayView data, bool cut)
{
    // A stateful decoder keeps an incomplete last sequence pending instead of failing on it, which is
    // right only for the head of a longer file.
    const auto flags = QStringConverter::Flag::ConvertInitialBom |
        (cut ? QStringConverter::Flag::Default : QStringConverter::Flag::Stateless);
    QStringDecoder decoder("GB18030", flags);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

bool gb18030_available()
{
    return QStringDecoder("GB18030").isValid();
}

QString _decode(QByteArrayView data, bool cut)
{
    if (auto text = decode_utf8(data, cut))
        return *std::move(text);
    if (auto text = decode_utf16(data, cut))
        return *std::move(text);
    if (auto text = decode_gb18030(data, cut))
        return *std::move(text);
    return QString::fromLatin1(data);
}

TextPreview _read_text_preview(const QString& file_path)
{
    TextPreview result;
    QByteArray data;
    {
        RegularFile file(file_path);
        result.truncated = file.size() > MAX_READ_BYTES;
        data = file.read_head(MAX_READ_BYTES);
    }
    const bool cut_at_cap = result.truncated && data.size() == MAX_READ_BYTES;
    result.text = _decode(data, cut_at_cap);
    data = QByteArray();
    if (result.text.size() > MAX_CHARS) {
        const QString kept = utils::left_code_points(result.text, MAX_CHARS);
        if (kept.size() < result.text.size()) {
            result.text = kept;
            result.truncated = true;
        }
    }
    return result;
}

std::int64_t file_size_or_zero(const QString& file_path)
{
    return utils::file_size(file_path).value_or(0);
}

} // namespace korvat::toolboxes::glimora::handlers
