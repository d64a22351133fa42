#pragma once
// Captures Qt log messages for assertions on what a module logged.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace doubles {

struct LogRecord {
    QtMsgType level;
    QString category;
    QString message;
};

/// While alive, records every Qt message (and keeps it off the console); debug output of the
/// "korvat.*" categories is switched on. Restores the previous handler and rules when destroyed.
/// One capture at a time; messages from any thread are recorded.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    /// Messages of `level`, optionally only of one category.
    QStringList messages(QtMsgType level, const QString& category = {}) const;

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace doubles
