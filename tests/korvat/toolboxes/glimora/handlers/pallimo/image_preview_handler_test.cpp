// The "image" handler: which files it takes, its forwarding of the view actions and its status text.
#include "image_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/pallimo/pallimo.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/raster_decoding.h>

using namespace korvat::toolboxes::glimora;
using namespace korvat::toolboxes::glimora::handlers::pallimo;
using korvat::test::ImageFiles;
using korvat::test::write_tiff_pages;

namespace {

// A test's calls go through the handler with the view passed in, and the results are read back
// from the view or from the status text.
class ImageHandlerTest : public korvat::test::ViewFixture<ImagePreviewHandler, ImageViewer> {
protected:
    ImageFiles images;
    // Refers to the same object as `handler`, which the base class has already built when this
    // member is initialised.
    BasePreviewHandler& host = handler; // the window's view of the handler

    void set_viewport(QSize size) { korvat::test::set_viewport_size(view, *view.scroll_area(), size); }
};

TEST_F(ImageHandlerTest, NamesItselfAndItsExtensions)
{
    EXPECT_EQ(handler.name, QStringLiteral("image"));
    EXPECT_EQ(handler.display_name, QStringLiteral("Image"));
    EXPECT_EQ(handler.extensions,
              QStringList({".png", ".jpg", ".jpeg", ".bmp", ".gif", ".webp", ".ico", ".ppm", ".pgm", ".pbm", ".svg",
                           ".tif", ".tiff"}));
}

// The upper-case suffixes show that both the extension match and the page count ignore case.
TEST_F(ImageHandlerTest, TakesImagesButLeavesMultipageTiffsToTheVolumePreview)
{
    const QString one = write_tiff_pages(images.path("scan.TIFF"), 1);
    const QString three = write_tiff_pages(images.path("stack.TIFF"), 3);
    const QString stack_png = images.path("stack.png");
    // The same three pages as the refused TIFF, now under a .png name, so the case below depends
    // on the suffix alone.
    write_tiff_pages(stack_png, 3);
    const struct {
        QString path;
        bool taken;
    } cases[] = {
        {one, true},
        {three, false},
        {images.write("damaged.tif", "II*\0garbage"), true}, // pages cannot be counted
        {stack_png, true}, // no frame test for other extensions
        {images.path("photo.png"), true}, // not opened: it does not exist
        {images.path("photo.JPEG"), true},
        {images.path("notes.txt"), false},
        {images.path(".png"), false}, // a leading dot starts no extension
        {images.path("noext"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handler.supports(c.path), c.taken) << c.path.toStdString();

    // With no decoder in place the pages cannot be counted, so the three-page file refused above
    // is now accepted.
    const ScopedRasterDecoder missing(nullptr);
    EXPECT_TRUE(handler.supports(three));
}

TEST_F(ImageHandlerTest, StatusTextNamesSizeScaleAndNote)
{
    // A view without a load gives an empty text, unlike a failed load, which gives a dash for the
    // size.
    EXPECT_EQ(host.status_text(&view), QString());

    set_viewport({700, 500});
    host.load_file(&view, images.solid("photo.png", 640, 480));
    EXPECT_EQ(host.status_text(&view), QStringLiteral("640×480  ·  100%"));

    host.rotate_90(&view);
    // The turned picture is 640 high in a viewport of 500. A refit would show about 78%, so 100%
    // proves that turning keeps the scale.
    EXPECT_EQ(host.status_text(&view), QStringLiteral("480×640  ·  100%"));

    // 4096 × 2458 fitted into a viewport 1024 wide: exactly 25 %.
    set_viewport({1024, 700});
    // The longer side is cut to 4096, a factor of 0.8192, and 3000 × 0.8192 = 2457.6 gives 2458.
    // At 25% the height is about 615, below 700, so the width decides the fit.
    host.load_file(&view, images.solid("wide.jpg", 5000, 3000));
    EXPECT_EQ(host.status_text(&view),
              QStringLiteral("source 5000×3000  ·  4096×2458  ·  25%  ·  downsampled from 5000×3000"));
}

TEST_F(ImageHandlerTest, StatusTextOfStretchedQtOnlyAndUnreadableFiles)
{
    const std::vector<std::uint16_t> samples = {1000, 2000, 3000, 4000};
    // Four samples at width 2 make two rows. They are saved as 16-bit grey, which is what the note
    // reports.
    host.load_file(&view, images.save("deep.tif", korvat::test::samples_image(samples, VIPS_FORMAT_USHORT, 2)));
    // No viewport size is set in this test; the reset pins the scale to 100% whatever size the
    // view has.
    host.reset_view(&view);
    EXPECT_EQ(host.status_text(&view), QStringLiteral("2×2  ·  100%  ·  I;16 → 8-bit"));

    QImage small(30, 20, QImage::Format_RGB32);
    small.fill(Qt::gray);
    host.load_file(&view, images.save("small.bmp", small));
    host.reset_view(&view);
    EXPECT_EQ(host.status_text(&view), QStringLiteral("30×20  ·  100%  ·  via Qt"));

    // A new widget, because a failed load keeps the current scale and the 100% below must not come
    // from the earlier loads.
    auto fresh = std::unique_ptr<QWidget>(handler.create_widget());
    host.load_file(fresh.get(), images.write("broken.png", "no image"));
    EXPECT_EQ(host.status_text(fresh.get()), QStringLiteral("—  ·  100%  ·  unsupported or corrupted image"));
    // Zoom and transforms stay on offer even though the load failed.
    EXPECT_TRUE(host.supports_zoom(fresh.get()));
    EXPECT_TRUE(host.supports_transform(fresh.get()));
}

TEST_F(ImageHandlerTest, ActionsReachTheView)
{
    set_viewport({400, 300});
    host.load_file(&view, images.solid("a.png", 40, 20));
    host.zoom_in(&view);
    EXPECT_EQ(view.info().scale, 125);
    host.zoom_out(&view);
    host.zoom_out(&view);
    // One step in and two out: 1.25, 1.0, then 1 / 1.25 = 0.8.
    EXPECT_EQ(view.info().scale, 80);
    host.fit_to_window(&view);
    EXPECT_EQ(view.info().scale, 100);
    EXPECT_FALSE(view.user_zoomed());
    // Fit and reset both end at 100% here. They differ in `user_zoomed`, which decides whether a
    // later resize refits the picture.
    host.reset_view(&view);
    EXPECT_TRUE(view.user_zoomed());
    host.flip_vertical(&view);
    host.flip_horizontal(&view);
    host.transpose(&view);
    host.rotate_90(&view);
    EXPECT_EQ(host.transform_state(&view), (TransformState{true, true, true, 90}));
    EXPECT_EQ(view.info().size, QStringLiteral("40×20")); // a quarter turn and a transpose

    // Another widget: loading it fails, everything else answers as for no view.
    QWidget other;
    // Loading is the one action here that must report the wrong widget type, since a silent return
    // would look like a successful load.
    EXPECT_THROW(host.load_file(&other, images.solid("b.png", 4, 4)), std::invalid_argument);
    EXPECT_NO_THROW(host.zoom_in(&other));
    EXPECT_EQ(host.transform_state(&other), TransformState());
    EXPECT_EQ(host.status_text(&other), QString());
}

} // namespace

namespace {

// The notes prove the path taken: a picture read by Qt would carry "via Qt", and a reduced one its
// source size. An empty note therefore means that the file was decoded at full size without
// conversion.
TEST(ImageSamples, TheSampleImagesOpenOnTheRasterPath)
{
    const QString examples = QStringLiteral(KORVAT_EXAMPLES_DIR);
    ImagePreviewHandler image_handler;
    BasePreviewHandler& handler = image_handler;
    const struct {
        const char* name;
        const char* size;
        const char* note;
    } cases[] = {
        {"grey16_ramp.png", "160×96", "I;16 → 8-bit"},
        {"colour_wheel.png", "160×100", ""},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<QWidget> widget(handler.create_widget());
        const QString path = examples + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(handler.supports(path)) << c.name;
        handler.load_file(widget.get(), path);
        const ImageViewerInfo info = qobject_cast<ImageViewer*>(widget.get())->info();
        // The expected texts hold "×" and "→", which take several bytes in UTF-8, so fromLatin1,
        // good enough for the plain file names, would garble them.
        EXPECT_EQ(info.size, QString::fromUtf8(c.size)) << c.name;
        EXPECT_EQ(info.note, QString::fromUtf8(c.note)) << c.name;
    }
}

} // namespace
