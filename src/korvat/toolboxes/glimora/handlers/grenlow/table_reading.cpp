#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>

#include <korvat/toolboxes/glimora/base.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/cell_values.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/delimited_parser.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xlsx_reader.h>
#include <korvat/toolboxes/glimora/handlers/scrivane.h>
#include <korvat/toolboxes/glimora/progress_sink.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

namespace {

using scrivane::OsError;

struct Head {
    QByteArray bytes;
    bool truncated = false;
};

// The first MAX_READ_BYTES of a regular file, in one buffer sized from the file's size. Opened
// without blocking, so a FIFO or device named like a table fails instead of hanging the window.
Head read_head(const QString& file_path)
{
    const QByteArray native = QFile::encodeName(file_path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw OsError(errno, file_path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw OsError(errno, file_path);
    if (S_ISDIR(status.st_mode))
        throw OsError(EISDIR, file_path);
    if (!S_ISREG(status.st_mode))
        throw OsError(EINVAL, file_path);

    Head head;
    head.truncated = status.st_size > MAX_READ_BYTES;
    const std::int64_t wanted = head.truncated ? MAX_READ_BYTES : status.st_size;
    head.bytes.resize(qsizetype(wanted));
    qsizetype got = 0;
    while (got < head.bytes.size()) {
        const ssize_t n = ::read(fd, head.bytes.data() + got, std::size_t(head.bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno, file_path);
        }
        if (n == 0)
            break;
        got += n;
    }
    head.bytes.truncate(got);
    return head;
}

bool is_line_boundary(char16_t c)
{
    switch (c) {
    case u'\n': case u'\r': case u'\v': case u'\f':
    case u'\x1c': case u'\x1d': case u'\x1e':
    case u'\x85': case u'\u2028': case u'\u2029':
        return true;
    default:
        return false;
    }
}

void report(ProgressSink* on_progress, qsizetype index)
{
    if (on_progress && index % PROGRESS_STEP == 0)
        on_progress->set_value(index);
}

} // namespace

TableData _read_rows(const QString& file_path, ProgressSink* on_progress)
{
    if (last_extension(file_path) == u".xlsx")
        return _read_xlsx(file_path, on_progress);
    return _read_delimited(file_path, on_progress);
}

TableData _read_delimited(const QString& file_path, ProgressSink* on_progress)
{
    Head head = read_head(file_path);
    TableData data;
    data.truncated = head.truncated;
    // A cut at the byte cap may split the last character; the decoder then drops that piece.
    const QString text = scrivane::_decode(head.bytes, head.truncated && head.bytes.size() == MAX_READ_BYTES);
    head.bytes = QByteArray();

    const QChar delimiter = _sniff_delimiter(text);
    if (on_progress) {
        const qsizetype line_feeds = text.count(u'\n');
        on_progress->set_range(std::max<qsizetype>(1, std::min(MAX_ROWS, line_feeds)), QStringLiteral("Parsing rows…"));
    }
    DelimitedParser parser(text, delimiter);
    TableRow row;
    for (qsizetype i = 0; parser.next(row); ++i) {
        if (qsizetype(data.rows.size()) >= MAX_ROWS) {
            data.truncated = true;
            break;
        }
        data.rows.push_back(std::move(row));
        report(on_progress, i);
    }
    return data;
}

TableData _read_xlsx(const QString& file_path, ProgressSink* on_progress)
{
    const WorkbookReader reader = workbook_reader();
    if (!reader)
        throw std::runtime_error("The xlsx workbook reader is required to preview .xlsx files.");
    const std::unique_ptr<Workbook> workbook = reader(file_path);

    const std::int64_t reported = workbook->highest_row().value_or(0);
    const std::int64_t total = reported != 0 ? reported : MAX_ROWS;
    if (on_progress)
        on_progress->set_range(std::min<std::int64_t>(std::max<std::int64_t>(total, 1), MAX_ROWS), QStringLiteral("Reading rows…"));

    TableData data;
    TableRow row;
    for (qsizetype i = 0; workbook->next_row(row); ++i) {
        if (qsizetype(data.rows.size()) >= MAX_ROWS) {
            data.truncated = true;
            break;
        }
        data.rows.push_back(std::move(row));
        report(on_progress, i);
    }
    if (workbook->cut_short())
        data.truncated = true;
    return data;
}

QChar _sniff_delimiter(QStringView text)
{
    std::array<qsizetype, DELIMITERS.size()> counts{};
    int lines = 0;
    for (qsizetype i = 0; i < text.size() && lines < 20; ++i) {
        const char16_t c = text[i].unicode();
        if (is_line_boundary(c)) {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            ++lines;
            continue;
        }
        for (std::size_t k = 0; k < DELIMITERS.size(); ++k)
            counts[k] += c == DELIMITERS[k];
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < counts.size(); ++k) {
        if (counts[k] > counts[best])
            best = k;
    }
    return QChar(counts[best] > 0 ? DELIMITERS[best] : u',');
}

HeaderSplit _split_header(std::vector<TableRow> rows)
{
    HeaderSplit split;
    if (rows.size() < 2) {
        split.data_rows = std::move(rows);
        return split;
    }
    const TableRow& first = rows.front();
    bool has_text = false;
    for (qsizetype i = 0; i < first.stored_count() && !has_text; ++i) {
        const QStringView cell = first.stored(i).text.trimmed();
        has_text = !cell.isEmpty() && !_is_number(cell);
    }
    if (has_text) {
        split.header = first.trimmed();
        rows.erase(rows.begin());
    }
    split.data_rows = std::move(rows);
    return split;
}

bool _is_number(QStringView text)
{
    if (!text.contains(u','))
        return parse_float(text).has_value();
    QString without = text.toString();
    without.remove(u',');
    return parse_float(without).has_value();
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
