// The handler base class's defaults and the handler registry.
#include <korvat/toolboxes/glimora/handler_registry.h>

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace korvat::toolboxes::glimora;

namespace {

// Overrides just what this test needs to create a handler, so the other answers checked below come
// from the base class.
class MinimalHandler : public BasePreviewHandler {
public:
    // handler_name is copied, not moved, because toUpper() reads it in the same argument list,
    // whose evaluation order is unspecified.
    MinimalHandler(QString handler_name, QStringList handler_extensions)
        : BasePreviewHandler(handler_name, handler_name.toUpper(), std::move(handler_extensions))
    {
    }
    QWidget* create_widget(QWidget* parent = nullptr) override { return new QWidget(parent); }
    void load_file(QWidget*, const QString&) override { }
};

} // namespace

TEST(PreviewFramework, TheLastExtensionFollowsTheFileNameOnly)
{
    struct Case {
        const char* path;
        const char* extension;
    };
    // Only the part after the last slash counts, and the result is lower case from its last dot
    // on. Leading dots mark a hidden file, not an extension: "..hidden" gives "", while
    // ".config.ini" gives ".ini". A trailing dot is an extension of its own, so "x." gives ".".
    for (const Case c : {Case{"/data/NOTES.TXT", ".txt"}, Case{"/data/a.tar.gz", ".gz"}, Case{"/data/x.min.js", ".js"},
                         Case{"/home/u/.bashrc", ""}, Case{"/home/u/..hidden", ""}, Case{"/home/u/.config.ini", ".ini"},
                         Case{"README", ""}, Case{"x.", "."}, Case{"/data/v1.2/scan", ""}, Case{"/data/folder.d/", ""},
                         Case{"", ""}}) {
        EXPECT_EQ(last_extension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension)) << c.path;
    }
}

TEST(PreviewFramework, TheBaseHandlerSupportsItsExtensionsInAnyCase)
{
    MinimalHandler handler("text", {".txt", ".gz", "."});
    EXPECT_TRUE(handler.supports("/data/NOTES.TXT"));
    EXPECT_TRUE(handler.supports("/data/a.tar.gz"));
    EXPECT_TRUE(handler.supports("odd."));
    EXPECT_FALSE(handler.supports("/data/a.txt.bak"));
    // The whole name is ".txt", a hidden file without an extension, so the listed ".txt" does not
    // match.
    EXPECT_FALSE(handler.supports("/home/u/.txt"));
    EXPECT_FALSE(handler.supports("README"));
}

TEST(PreviewFramework, TheBaseHandlerAnswersAsAViewWithoutAFile)
{
    MinimalHandler handler("text", {".txt"});
    QWidget view;
    EXPECT_EQ(handler.name, "text");
    EXPECT_EQ(handler.display_name, "TEXT");
    EXPECT_FALSE(handler.supports_zoom(&view));
    EXPECT_FALSE(handler.supports_transform(&view));
    EXPECT_EQ(handler.transform_state(&view), TransformState{});
    // Spells out the values behind TransformState{}, so a changed default shows up here.
    EXPECT_EQ(handler.transform_state(&view), (TransformState{false, false, false, 0}));
    EXPECT_EQ(handler.status_text(&view), "");
    // The view operations and the clean-up do nothing by default.
    handler.zoom_in(&view);
    handler.zoom_out(&view);
    handler.fit_to_window(&view);
    handler.reset_view(&view);
    handler.flip_vertical(&view);
    handler.flip_horizontal(&view);
    handler.transpose(&view);
    handler.rotate_90(&view);
    handler.cleanup(&view);
    EXPECT_EQ(handler.status_text(&view), "");
}

TEST(PreviewFramework, TheRegistryGivesTheFirstHandlerThatSupportsAFile)
{
    PreviewHandlerRegistry registry;
    EXPECT_EQ(registry.get_handler("/data/a.tif"), nullptr);

    auto image = std::make_unique<MinimalHandler>("image", QStringList{".tif", ".png"});
    auto volume = std::make_unique<MinimalHandler>("volume", QStringList{".tif", ".nii"});
    // The registry owns the handlers once they are moved in; the raw pointers are kept to compare
    // identity afterwards.
    BasePreviewHandler* image_ptr = image.get();
    BasePreviewHandler* volume_ptr = volume.get();
    registry.register_handler(std::move(image));
    registry.register_handler(std::move(volume));

    // Both handlers list ".tif", so the one registered first wins. ".nii" is listed by the second
    // alone and shows that the search goes on past a handler that declines.
    EXPECT_EQ(registry.get_handler("/data/a.TIF"), image_ptr);
    EXPECT_EQ(registry.get_handler("/data/brain.nii"), volume_ptr);
    EXPECT_EQ(registry.get_handler("/data/a.csv"), nullptr);
    EXPECT_EQ(registry.get_handler(""), nullptr);
    ASSERT_EQ(registry.handlers().size(), 2u);
    EXPECT_EQ(registry.handlers()[0].get(), image_ptr);
}

TEST(PreviewFramework, TheDefaultRegistryIsBuiltAfreshForEachWindow)
{
    const auto first = build_default_registry();
    const auto second = build_default_registry();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    // The sizes must match before the loop indexes both lists with one counter.
    ASSERT_EQ(first->handlers().size(), second->handlers().size());
    for (size_t i = 0; i < first->handlers().size(); ++i) {
        // The registries may not share handler objects, yet must list the same names in the same
        // order.
        EXPECT_NE(first->handlers()[i].get(), second->handlers()[i].get());
        EXPECT_EQ(first->handlers()[i]->name, second->handlers()[i]->name);
    }
}
