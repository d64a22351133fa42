#pragma once
// Captures the project's log messages for assertions on what a module logged.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace korvat::test {

struct LogRecord {
    QtMsgType level;
    QString category;
    QString message;
};

/// While alive, records every message of the project's own logging categories (those starting with
/// "korvat.") and keeps them off the console, with their debug output switched on; other messages go
/// to the previous handler. Restores the previous handler and filter rules when destroyed.
/// One capture at a time. Messages from any thread are recorded: decoders and the knowledge base log
/// from worker threads, so the records are kept under a lock.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Every record so far, in order.
    std::vector<LogRecord> records() const;
    /// The records of one level.
    std::vector<LogRecord> records(QtMsgType level) const;
    /// The message texts of one level, optionally only of one category.
    QStringList messages(QtMsgType level, const QString& category = {}) const;
};

} // namespace korvat::test
