/*
 * Collects Qt's log messages in one process-wide list while a LogCapture lives. Qt's handler is a
 * plain function and can reach only static state, so captures must not overlap: each one empties
 * the shared list when it starts and when it ends.
 */
#include <doubles/log_capture.h>

namespace doubles {

namespace {

std::vector<LogRecord>& captured()
{
    static std::vector<LogRecord> records;
    return records;
}

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    captured().push_back({type, QString::fromUtf8(context.category ? context.category : ""), message});
}

} // namespace

LogCapture::LogCapture()
{
    captured().clear();
    QLoggingCategory::setFilterRules(QStringLiteral("korvat.*.debug=true"));
    m_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
    captured().clear();
}

const std::vector<LogRecord>& LogCapture::records() const
{
    return captured();
}

QStringList LogCapture::messages(QtMsgType level, const QString& category) const
{
    QStringList out;
    for (const auto& r : captured()) {
        // An empty `category` matches every category.
        if (r.level == level && (category.isEmpty() || r.category == category))
            out.append(r.message);
    }
    return out;
}

} // namespace doubles
