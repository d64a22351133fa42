#include <doubles/log_capture.h>

#include <mutex>
#include <utility>

namespace doubles {

namespace {

// Modules log from worker-pool threads too (the documentation tool's API lookup), so the records
// are kept under a lock.
struct Captured {
    std::mutex mutex;
    std::vector<LogRecord> records;
};

Captured& captured()
{
    static Captured log;
    return log;
}

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogRecord record{type, QString::fromUtf8(context.category ? context.category : ""), message};
    const std::lock_guard lock(captured().mutex);
    captured().records.push_back(std::move(record));
}

void clear_captured()
{
    const std::lock_guard lock(captured().mutex);
    captured().records.clear();
}

} // namespace

LogCapture::LogCapture()
{
    clear_captured();
    QLoggingCategory::setFilterRules(QStringLiteral("korvat.*.debug=true"));
    m_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
    clear_captured();
}

std::vector<LogRecord> LogCapture::records() const
{
    const std::lock_guard lock(captured().mutex);
    return captured().records;
}

QStringList LogCapture::messages(QtMsgType level, const QString& category) const
{
    const std::lock_guard lock(captured().mutex);
    QStringList out;
    for (const auto& r : captured().records) {
        if (r.level == level && (category.isEmpty() || r.category == category))
            out.append(r.message);
    }
    return out;
}

} // namespace doubles
