// The default registry hands text, code and Markdown files to their handlers.
#include <korvat/toolboxes/glimora/handler_registry.h>

#include <gtest/gtest.h>

using namespace korvat::toolboxes::glimora;

TEST(DefaultRegistry, TextAndMarkdownHandlersAreRegistered)
{
    const auto registry = build_default_registry();
    const std::pair<const char*, const char*> cases[] = {
        {"/data/volume_stats.py", "text"}, {"/data/NOTES.TXT", "text"}, {"/data/x.min.js", "text"},
        {"/data/guide.md", "markdown"}, {"/data/GUIDE.MARKDOWN", "markdown"}, {"/data/a.mkd", "markdown"},
        {"/data/m.csv", "table"}, {"/data/T.TSV", "table"}, {"/data/t.tab", "table"}, {"/data/Book.XLSX", "table"},
    };
    for (const auto& [path, name] : cases) {
        const BasePreviewHandler* handler = registry->get_handler(QString::fromLatin1(path));
        ASSERT_NE(handler, nullptr) << path;
        EXPECT_EQ(handler->name, QString::fromLatin1(name)) << path;
    }
    EXPECT_EQ(registry->get_handler(u"/data/a.hxx"_qs), nullptr);
    EXPECT_EQ(registry->get_handler(u"/data/README"_qs), nullptr);
    EXPECT_EQ(registry->get_handler(u"/data/old.xls"_qs), nullptr);
}
