/*
 * Converts between file names as bytes and QString paths, and asks the file system by those bytes.
 * Bytes from arguments, URLs and getcwd come in through path_from_native, which sets invalid ones
 * aside as lone surrogates; native_path turns these back into bytes before each stat or open.
 * sequence_length and is_escaped_byte decide what counts as invalid on the way in and as set aside
 * on the way out, so the two must stay in step.
 */
#include <korvat/utils/native_path.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvat::utils {

namespace {

constexpr char16_t ESCAPE_BASE = 0xDC00;

bool is_escaped_byte(QStringView text, qsizetype i)
{
    const char16_t unit = text[i].unicode();
    // A low surrogate right after a high one is half of a character beyond the first plane.
    return unit >= 0xDC80 && unit <= 0xDCFF && !(i > 0 && text[i - 1].isHighSurrogate());
}

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

/// The length of the well-formed UTF-8 sequence at `at` (the table of well-formed byte sequences of
/// the Unicode standard), or 0 when none starts there.
int sequence_length(const unsigned char* bytes, qsizetype size, qsizetype at)
{
    const unsigned char lead = bytes[at];
    const qsizetype left = size - at;
    if (lead < 0x80)
        return 1;
    // The leads C0 and C1 could only start overlong forms, so they fall through to 0, as do stray
    // continuation bytes and F5 and above.
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && is_continuation(bytes[at + 1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF; // ED A0 and above encode surrogates
        return left >= 3 && is_continuation(bytes[at + 1], low, high) && is_continuation(bytes[at + 2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
        return left >= 4 && is_continuation(bytes[at + 1], low, high) && is_continuation(bytes[at + 2]) &&
                is_continuation(bytes[at + 3])
            ? 4
            : 0;
    }
    return 0;
}

} // namespace

QString path_from_native(QByteArrayView bytes)
{
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    QString path;
    path.reserve(size);
    qsizetype run = 0; // start of the valid bytes not yet decoded
    for (qsizetype at = 0; at < size;) {
        const int length = sequence_length(data, size, at);
        if (length > 0) {
            at += length;
            continue;
        }
        path += QString::fromUtf8(bytes.sliced(run, at - run));
        // An ASCII byte never gets here, so the result lies in U+DC80 to U+DCFF, the range
        // is_escaped_byte accepts. Only one byte is set aside before the scan goes on: a cut-off
        // E2 82 becomes U+DCE2 U+DC82.
        path += QChar(char16_t(ESCAPE_BASE + data[at]));
        run = ++at;
    }
    path += QString::fromUtf8(bytes.sliced(run));
    return path;
}

QByteArray native_path(QStringView path)
{
    QByteArray bytes;
    qsizetype run = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!is_escaped_byte(path, i))
            continue;
        bytes += path.sliced(run, i - run).toUtf8();
        bytes += char(path[i].unicode() - ESCAPE_BASE);
        run = i + 1;
    }
    // Any escaped byte would have moved run to at least 1, so 0 means there was none and the path
    // converts in one go.
    if (run == 0)
        return path.toUtf8();
    bytes += path.sliced(run).toUtf8();
    return bytes;
}

std::filesystem::path filesystem_path(QStringView path)
{
    const QByteArray bytes = native_path(path);
    return std::filesystem::path(std::string(bytes.constData(), std::size_t(bytes.size())));
}

QString displayable_path(const QString& path)
{
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // One unit replaces one unit, so the same index fits both strings.
        if (is_escaped_byte(path, i))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

QStringList paths_from_arguments(int argc, const char* const* argv, int first)
{
    QStringList paths;
    for (int i = first; i < argc; ++i)
        paths.append(path_from_native(argv[i]));
    return paths;
}

QString path_from_file_url(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    if (!url.host().isEmpty())
        return url.toLocalFile();
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing, and "%FF" reaches
    // path_from_native as the byte FF.
    return path_from_native(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QUrl file_url(QStringView path)
{
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + native_path(path).toPercentEncoding("/"));
}

QString current_directory()
{
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only a buffer that is too small is worth another try. It doubles from 4096 bytes, and
        // the last attempt is made with 2 MiB.
        if (errno != ERANGE || buffer.size() > (std::size_t(1) << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return path_from_native(buffer.data());
}

bool is_regular_file(QStringView path)
{
    struct stat status { };
    // The mode is read last, because stat fills the structure only when it succeeds.
    return !path.isEmpty() && ::stat(native_path(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<qint64> file_size(QStringView path)
{
    struct stat status { };
    // A folder has a size too, so a result does not prove a regular file.
    if (path.isEmpty() || ::stat(native_path(path).constData(), &status) != 0)
        return std::nullopt;
    return qint64(status.st_size);
}

bool open_for_reading(QFile& file)
{
    const QString name = file.fileName();
    if (name.isEmpty())
        return false;
    // Without blocking: a FIFO would otherwise wait here for a writer.
    const int fd = ::open(native_path(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status { };
    // The check goes to the open descriptor, so it judges the very thing that was opened. Once
    // file.open succeeds the QFile owns the descriptor and closes it; after a failure it is closed
    // here.
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace korvat::utils
