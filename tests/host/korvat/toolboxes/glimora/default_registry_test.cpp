// The default registry hands text, code, Markdown and image files to their handlers.
#include <korvat/toolboxes/glimora/handler_registry.h>

#include <gtest/gtest.h>

using namespace korvat::toolboxes::glimora;

TEST(DefaultRegistry, TextMarkdownAndImageHandlersAreRegistered)
{
    const auto registry = build_default_registry();
    const std::pair<const char*, const char*> cases[] = {
        {"/data/volume_stats.py", "text"}, {"/data/NOTES.TXT", "text"}, {"/data/x.min.js", "text"},
        {"/data/guide.md", "markdown"}, {"/data/GUIDE.MARKDOWN", "markdown"}, {"/data/a.mkd", "markdown"},
        {"/data/photo.png", "image"}, {"/data/SCAN.JPG", "image"}, {"/data/icon.svg", "image"},
    };
    for (const auto& [path, name] : cases) {
        const BasePreviewHandler* handler = registry->get_handler(QString::fromLatin1(path));
        ASSERT_NE(handler, nullptr) << path;
        EXPECT_EQ(handler->name, QString::fromLatin1(name)) << path;
    }
    // In the order of their descriptions: the image handler comes before any that shares ".tif".
    ASSERT_GE(registry->handlers().size(), 3u);
    EXPECT_EQ(registry->handlers()[2]->name, u"image"_qs);
    EXPECT_EQ(registry->get_handler(u"/data/a.hxx"_qs), nullptr);
    EXPECT_EQ(registry->get_handler(u"/data/README"_qs), nullptr);
}
