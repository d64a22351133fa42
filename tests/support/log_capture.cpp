/*
 * Installs a Qt message handler that sorts messages by category: the project's own are stored,
 * others are forwarded to the handler that was there before. The handler is a plain function and
 * cannot carry an object, so it and LogCapture share one static state guarded by a mutex.
 */
#include <support/log_capture.h>

#include <QLoggingCategory>

#include <mutex>
#include <utility>

namespace korvat::test {

namespace {

struct Captured {
    std::mutex mutex;
    std::vector<LogRecord> records;
    QtMessageHandler previous = nullptr;
};

Captured& captured()
{
    static Captured log;
    return log;
}

bool is_own_category(const char* category)
{
    // The seven characters include the dot, so a category such as "korvatx" does not match.
    return category && qstrncmp(category, "korvat.", 7) == 0;
}

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Captured& log = captured();
    if (!is_own_category(context.category)) {
        // The pointer is copied under the lock but called after its release, so a handler that
        // blocks or logs itself cannot deadlock on the mutex.
        QtMessageHandler previous;
        {
            const std::lock_guard lock(log.mutex);
            previous = log.previous;
        }
        if (previous)
            previous(type, context, message);
        return;
    }
    LogRecord record{type, QString::fromUtf8(context.category), message};
    const std::lock_guard lock(log.mutex);
    log.records.push_back(std::move(record));
}

} // namespace

LogCapture::LogCapture()
{
    Captured& log = captured();
    {
        const std::lock_guard lock(log.mutex);
        log.records.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("korvat.*.debug=true"));
    QtMessageHandler previous = qInstallMessageHandler(capture);
    const std::lock_guard lock(log.mutex);
    log.previous = previous;
}

LogCapture::~LogCapture()
{
    Captured& log = captured();
    QtMessageHandler previous;
    {
        const std::lock_guard lock(log.mutex);
        previous = std::exchange(log.previous, nullptr);
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    const std::lock_guard lock(log.mutex);
    log.records.clear();
}

std::vector<LogRecord> LogCapture::records() const
{
    const std::lock_guard lock(captured().mutex);
    return captured().records;
}

std::vector<LogRecord> LogCapture::records(QtMsgType level) const
{
    std::vector<LogRecord> found;
    // records() returns a copy, which lives for the whole loop, so moving out of it leaves the
    // stored records intact.
    for (LogRecord& record : records()) {
        if (record.level == level)
            found.push_back(std::move(record));
    }
    return found;
}

QStringList LogCapture::messages(QtMsgType level, const QString& category) const
{
    QStringList out;
    for (const LogRecord& record : records(level)) {
        if (category.isEmpty() || record.category == category)
            out.append(record.message);
    }
    return out;
}

} // namespace korvat::test
