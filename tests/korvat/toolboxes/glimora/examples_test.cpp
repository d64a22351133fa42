// A window with the real handler registry opens every sample file that ships in examples/.
#include "glimora_fixture.h"

#include <QDir>
#include <QLabel>
#include <QTabWidget>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;

TEST(GlimoraExamples, EverySampleFileOpensInItsOwnTabWithoutAFailedLoad)
{
    const QDir examples(QStringLiteral(KORVAT_EXAMPLES_DIR));
    const QStringList names = examples.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());

    LogCapture log;
    auto* window = new TestGlimora();
    for (const QString& name : names)
        EXPECT_NO_THROW(window->open_file(examples.filePath(name))) << qPrintable(name);

    EXPECT_EQ(window->_tabs->count(), names.size());
    for (const QString& name : names) {
        SCOPED_TRACE(qPrintable(name));
        QWidget* page = window->_find_tab_by_path(examples.filePath(name));
        ASSERT_NE(page, nullptr);
        const TabRecord* record = window->_tab_meta.find(page);
        ASSERT_NE(record, nullptr);
        // A sample either has a handler that shows it, or it stands in an "unsupported" message tab.
        if (!record->handler) {
            EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("glimoraMessageTitle"))->text(),
                      QString::fromLatin1(UNSUPPORTED_MESSAGE));
        }
    }
    EXPECT_TRUE(log.records(QtCriticalMsg).empty());
    EXPECT_TRUE(window->close());
    flush_deferred_deletes();
}
