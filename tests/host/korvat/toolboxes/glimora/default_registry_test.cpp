// The default registry hands every file kind to its handler, in the order of their descriptions.
#include <korvat/toolboxes/glimora/handler_registry.h>

#include <support/temp_files.h>
#include <support/tiff_writer.h>

#include <gtest/gtest.h>

using namespace korvat::toolboxes::glimora;

TEST(DefaultRegistry, EachFileKindFindsItsHandler)
{
    const auto registry = build_default_registry();
    // The test writes none of these files, so the path alone has to be enough to choose the
    // handler. Upper-case names are mixed in because the case of an extension must not matter.
    const std::pair<const char*, const char*> cases[] = {
        {"/data/volume_stats.py", "text"},
        {"/data/NOTES.TXT", "text"},
        {"/data/x.min.js", "text"},
        {"/data/guide.md", "markdown"},
        {"/data/GUIDE.MARKDOWN", "markdown"},
        {"/data/a.mkd", "markdown"},
        {"/data/photo.png", "image"},
        {"/data/SCAN.JPG", "image"},
        {"/data/icon.svg", "image"},
        {"/data/m.csv", "table"},
        {"/data/T.TSV", "table"},
        {"/data/t.tab", "table"},
        {"/data/Book.XLSX", "table"},
    };
    for (const auto& [path, name] : cases) {
        const BasePreviewHandler* handler = registry->get_handler(QString::fromLatin1(path));
        // Stops the test here, since the next line reads through the pointer.
        ASSERT_NE(handler, nullptr) << path;
        EXPECT_EQ(handler->name, QString::fromLatin1(name)) << path;
    }
    // In the order of their descriptions: the image handler comes before any that shares ".tif".
    ASSERT_GE(registry->handlers().size(), 3u);
    EXPECT_EQ(registry->handlers()[2]->name, u"image"_qs);
    EXPECT_EQ(registry->get_handler(u"/data/a.hxx"_qs), nullptr);
    EXPECT_EQ(registry->get_handler(u"/data/README"_qs), nullptr);
    // ".xls" has no handler although ".xlsx" goes to the table; a match on the start of the
    // extension would confuse the two.
    EXPECT_EQ(registry->get_handler(u"/data/old.xls"_qs), nullptr);
}

TEST(DefaultRegistry, EachTiffGoesToExactlyOneOfTheImageAndVolumeHandlers)
{
    const korvat::test::TempFiles files;
    const auto registry = build_default_registry();
    const struct {
        const char* name;
        int pages;
        const char* handler;
    } cases[] = {{"one.tif", 1, "image"}, {"two.TIFF", 2, "volume"}, {"many.tiff", 5, "volume"}};
    for (const auto& c : cases) {
        const QString path = korvat::test::write_tiff_pages(files.path(QString::fromLatin1(c.name)), c.pages);
        int takers = 0;
        // Asks every handler instead of get_handler(), which returns the first match and would
        // hide a second handler claiming the same file. Each true adds one.
        for (const auto& handler : registry->handlers())
            takers += handler->supports(path);
        EXPECT_EQ(takers, 1) << c.name;
        const BasePreviewHandler* handler = registry->get_handler(path);
        ASSERT_NE(handler, nullptr) << c.name;
        EXPECT_EQ(handler->name, QString::fromLatin1(c.handler)) << c.name;
    }
}

TEST(DefaultRegistry, VolumesGoToTheVolumeHandlerWhichIsAskedLast)
{
    const korvat::test::TempFiles files;
    const auto registry = build_default_registry();
    EXPECT_EQ(registry->handlers().back()->name, "volume");
    const auto name_for = [&](const QString& path) {
        // A miss becomes the name "none", so it shows as a failed comparison instead of a null
        // dereference.
        const auto* found = registry->get_handler(path);
        return found ? found->name : QStringLiteral("none");
    };
    EXPECT_EQ(name_for(korvat::test::write_tiff_pages(files.path(u"stack.tif"_qs), 2)), "volume");
    // A DICOM file starts with a 128-byte preamble followed by the letters DICM; nothing more is
    // written here.
    EXPECT_EQ(name_for(files.write(u"scan.dcm"_qs, QByteArray(128, '\0') + "DICM")), "volume");
    EXPECT_NE(name_for(korvat::test::write_tiff_pages(files.path(u"photo.tif"_qs), 1)), "volume");
}
