// The shared log capture: the project's messages from any thread, and nothing else.
#include <support/log_capture.h>
#include <support/qt_printers.h>

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using korvat::test::LogCapture;

TEST(LogCapture, RecordsTheProjectsMessagesFromEveryThread)
{
    // Static, like the constexpr count below, so the worker lambda can use them without capturing
    // anything.
    static const QLoggingCategory own("korvat.test.support");
    static const QLoggingCategory foreign("qt.test.support");
    constexpr int threads = 8;
    constexpr int per_thread = 200;
    LogCapture log;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([] {
            for (int i = 0; i < per_thread; ++i)
                qCDebug(own, "debug");
            qCWarning(foreign, "not ours: passed on to the console");
        });
    }
    // The workers must finish before the counts are checked, and before `log` goes and takes its
    // handler with it.
    for (std::thread& worker : workers)
        worker.join();

    // 8 threads with 200 messages each give 1600; the 8 foreign warnings must not add to that.
    EXPECT_EQ(log.records().size(), std::size_t(threads * per_thread));
    EXPECT_EQ(log.messages(QtDebugMsg, QStringLiteral("korvat.test.support")).size(), threads * per_thread);
    EXPECT_TRUE(log.records(QtWarningMsg).empty());
}

} // namespace
