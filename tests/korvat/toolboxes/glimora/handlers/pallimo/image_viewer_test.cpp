// The image view: fitting, zooming, the wheel, transforms, failed loads and the loading dialog.
#include "image_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/pallimo/image_canvas.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/image_viewer.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/raster_decoding.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include <functional>

using namespace korvat::toolboxes::glimora;
using namespace korvat::toolboxes::glimora::handlers::pallimo;
using korvat::test::ImageFiles;

namespace {

// Each test starts with a new, hidden view at 100%, which the first set_viewport call shows.
// `files` is declared before `view`, so the folder outlives the view that loads from it.
class ImageViewerTest : public testing::Test {
protected:
    ImageFiles files;
    ImageViewer view;

    void set_viewport(QSize size) { korvat::test::set_viewport_size(view, *view.scroll_area(), size); }

    /// Loads a solid picture of this size into the view.
    void load_solid(int width, int height)
    {
        // The size is part of the name, so pictures of different sizes within one test do not
        // overwrite each other.
        view.load_image(files.solid(QStringLiteral("%1x%2.png").arg(width).arg(height), width, height));
    }

    QSize label_size() const { return view.label()->size(); }

    // Delivers the event synchronously and straight to `target`, so its effect can be checked on
    // the next line. `delta` is the angle delta, where 120 is one notch of an ordinary mouse
    // wheel; the pixel delta stays empty.
    void wheel(QObject* target, Qt::KeyboardModifiers modifiers, QPoint delta)
    {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(target, &event);
    }
};

TEST_F(ImageViewerTest, ANewViewReportsNoPicture)
{
    const ImageViewerInfo info = view.info();
    EXPECT_EQ(info, (ImageViewerInfo{QString(), QStringLiteral("—"), std::nullopt, 100, QString()}));
    EXPECT_EQ(view.transform_state(), TransformState());
    // A resizable widget would be stretched to the viewport by the scroll area, and the label's
    // size would no longer follow the scale.
    EXPECT_FALSE(view.scroll_area()->widgetResizable());
    EXPECT_EQ(view.scroll_area()->alignment(), Qt::AlignCenter);
    EXPECT_EQ(view.scroll_area()->widget(), view.label());
}

// The scale is the smaller of the two side ratios, at most 1 and at least 0.02. For 4000 × 2000 in
// 800 × 600 that is min(0.2, 0.3) = 0.2. For 4096 × 4096 in 50 × 50 the ratio of 0.012 is raised
// to 0.02, and 4096 × 0.02 = 81.92 gives a label of 82.
TEST_F(ImageViewerTest, FittingNeverEnlargesAndNeverGoesBelowTwoPercent)
{
    const struct {
        QSize picture, viewport, label;
        int scale;
    } cases[] = {
        {{100, 50}, {400, 300}, {100, 50}, 100}, {{4000, 2000}, {800, 600}, {800, 400}, 20},
        {{800, 400}, {100, 100}, {100, 50}, 12}, // 12.5 rounds to the even 12
        {{4096, 4096}, {50, 50}, {82, 82}, 2}, // the floor: larger than the viewport
        {{4096, 10}, {100, 100}, {100, 1}, 2}, // a side that would round to 0 stays 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture.width());
        set_viewport(c.viewport);
        load_solid(c.picture.width(), c.picture.height());
        set_viewport(c.viewport); // scroll bars may have come and gone
        view.fit_to_window();
        EXPECT_EQ(label_size(), c.label);
        EXPECT_EQ(view.info().scale, c.scale);
        // The reported size is that of the picture, whatever size the label has on screen.
        EXPECT_EQ(view.info().size, QStringLiteral("%1×%2").arg(c.picture.width()).arg(c.picture.height()));
        EXPECT_FALSE(view.user_zoomed());
    }
}

TEST_F(ImageViewerTest, ZoomStepsMultiplyAndClamp)
{
    set_viewport({400, 300});
    load_solid(40, 30);
    ASSERT_EQ(view.scale(), 1.0);
    view.zoom_in();
    view.zoom_out();
    EXPECT_EQ(view.scale(), 1.0);
    // The flag records that the user zoomed, not that the scale differs, so it stays set after a
    // step in and a step out.
    EXPECT_TRUE(view.user_zoomed());
    for (int i = 0; i < 3; ++i)
        view.zoom_in();
    // 1.25 cubed is 1.953125, reported as 195.
    EXPECT_EQ(view.info().scale, 195);
    EXPECT_EQ(label_size(), QSize(78, 59)); // 40 × 1.953125 = 78.125, 30 × 1.953125 = 58.59
    // About 16 more steps reach the upper limit and the rest must change nothing. Likewise, some
    // 37 of the 80 steps out below are enough to get from 64 to 0.02. Clamping yields the limit
    // itself, so exact comparison works.
    for (int i = 0; i < 40; ++i)
        view.zoom_in();
    EXPECT_EQ(view.scale(), MAX_SCALE);
    EXPECT_EQ(view.info().scale, 6400);
    EXPECT_EQ(label_size(), QSize(2560, 1920));
    for (int i = 0; i < 80; ++i)
        view.zoom_out();
    EXPECT_EQ(view.scale(), MIN_SCALE);
    EXPECT_EQ(view.info().scale, 2);

    // Without a picture only the numbers change.
    ImageViewer empty;
    empty.zoom_in();
    EXPECT_EQ(empty.info().scale, 125);
    EXPECT_TRUE(empty.user_zoomed());
}

// In whole numbers, 38 × 40 / 30 is 50, so 50 × 38 stands. For the second case 4 × 100 / 3 is 133,
// wider than 125, so the height gives way and becomes 3. For the third 2 × 3 / 2 is 3, so the
// width gives way.
TEST_F(ImageViewerTest, TheLabelKeepsThePicturesProportionsWithinTheRoundedSize)
{
    // One zoom step (1.25) rounds each side on its own; the label is the picture scaled into that
    // size with its aspect ratio kept.
    const struct {
        QSize picture, label;
    } cases[] = {
        {{40, 30}, {50, 38}}, // 50 × 37.5 → 50 × 38 already has the picture's proportions
        {{100, 3}, {125, 3}}, // 125 × 3.75 → 125 × 4 is too tall for the proportions
        {{3, 2}, {3, 2}}, // 3.75 × 2.5 → 4 × 2 is too wide
    };
    set_viewport({400, 300});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture.width());
        load_solid(c.picture.width(), c.picture.height());
        view.zoom_in();
        // The report gives the zoom factor, not the ratio of label to picture: the 3 × 2 picture
        // still covers 3 × 2 pixels but reads 125%.
        EXPECT_EQ(view.info().scale, 125);
        EXPECT_EQ(label_size(), c.label);
    }
}

TEST_F(ImageViewerTest, AnEnlargedPictureIsDrawnFromTheExposedPartOnly)
{
    // At 64× a 400 × 300 picture is 25600 × 19200 on screen; a scaled copy would need 1.9 GB.
    QImage quarters(400, 300, QImage::Format_RGB32);
    // The left half is red and the right half blue. The colour depends on x alone, so the vertical
    // scroll position does not matter to the checks.
    quarters.fill(Qt::red);
    for (int y = 0; y < 300; ++y)
        for (int x = 200; x < 400; ++x)
            quarters.setPixel(x, y, qRgb(0, 0, 255));
    set_viewport({300, 200});
    view.load_image(files.save("quarters.png", quarters));
    // The fit starts near 0.67, from where 21 steps reach 64; the others run into the limit.
    for (int i = 0; i < 30; ++i)
        view.zoom_in();
    ASSERT_EQ(view.scale(), MAX_SCALE);
    EXPECT_EQ(label_size(), QSize(25600, 19200));
    QScrollBar* horizontal = view.scroll_area()->horizontalScrollBar();
    horizontal->setValue(0);
    // At 64× screen column 150 shows source column 2, which is red. Scrolled to the far end, the
    // same spot shows a column close to 397, which is blue.
    EXPECT_EQ(view.scroll_area()->viewport()->grab().toImage().pixel(150, 100), qRgb(255, 0, 0));
    horizontal->setValue(horizontal->maximum());
    EXPECT_EQ(view.scroll_area()->viewport()->grab().toImage().pixel(150, 100), qRgb(0, 0, 255));
}

TEST_F(ImageViewerTest, CtrlWithTheWheelZoomsOneStepPerEvent)
{
    set_viewport({400, 300});
    load_solid(40, 30);
    QWidget* viewport = view.scroll_area()->viewport();
    // The sign of the vertical delta picks the direction and its size is ignored. A purely
    // horizontal wheel has a vertical delta of 0, which is not positive, so it counts as a step
    // out.
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        QPoint delta;
        double factor;
    } cases[] = {
        {"away from the user", Qt::ControlModifier, {0, 120}, ZOOM_STEP},
        {"a large delta is one step", Qt::ControlModifier, {0, 960}, ZOOM_STEP},
        {"towards the user", Qt::ControlModifier, {0, -120}, 1 / ZOOM_STEP},
        {"horizontal wheel", Qt::ControlModifier, {120, 0}, 1 / ZOOM_STEP},
        {"with Shift as well", Qt::ControlModifier | Qt::ShiftModifier, {0, 120}, ZOOM_STEP},
        {"without Ctrl", Qt::NoModifier, {0, 120}, 1.0},
        {"Shift alone", Qt::ShiftModifier, {0, 120}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to 1.0 before each event, so that the resulting scale equals the factor of that one
        // event.
        view.reset_view();
        wheel(viewport, c.modifiers, c.delta);
        // 1 / 1.25 has no exact binary form, hence the comparison with a small tolerance.
        EXPECT_DOUBLE_EQ(view.scale(), c.factor);
    }
    // A wheel over another object is left alone.
    view.reset_view();
    wheel(view.scroll_area()->verticalScrollBar(), Qt::ControlModifier, {0, 120});
    EXPECT_EQ(view.scale(), 1.0);
}

// A load and a fit leave the view in fitting mode, while a zoom and a reset end it. The fits
// follow from the width: 200 / 800 = 25% and 400 / 800 = 50%.
TEST_F(ImageViewerTest, AResizeRefitsUntilTheUserChoosesAScale)
{
    set_viewport({200, 100});
    load_solid(800, 400);
    EXPECT_EQ(view.info().scale, 25);
    set_viewport({400, 200});
    EXPECT_EQ(view.info().scale, 50); // refitted after the load

    view.zoom_in();
    set_viewport({200, 100});
    EXPECT_EQ(view.info().scale, 62); // 62.5 rounds to the even 62; not refitted

    view.fit_to_window();
    set_viewport({400, 200});
    EXPECT_EQ(view.info().scale, 50); // refitted after a fit

    view.reset_view();
    set_viewport({200, 100});
    EXPECT_EQ(view.info().scale, 100); // not refitted after a reset
    // At 100% the picture is 800 wide in a viewport of 200, so the bar has room to move and 0
    // really means the left edge.
    EXPECT_EQ(view.scroll_area()->horizontalScrollBar()->value(), 0);
}

TEST_F(ImageViewerTest, ChangesOfItsOwnAreSignalledAndHandlerOperationsAreNot)
{
    set_viewport({200, 100});
    // Attached after the viewport is set, so that showing and sizing the view are not counted.
    QSignalSpy changed(&view, &ImageViewer::view_state_changed);
    load_solid(800, 400);
    EXPECT_EQ(changed.count(), 1); // the fit after the load
    QWidget* viewport = view.scroll_area()->viewport();

    // The order matters, as each case starts from the state the one before it left: 50, 62, 50,
    // then a fit to 25, a step to 31.25 and a reset to 100. The resize after the wheel cases keeps
    // 50% because the wheel counts as the user's choice, even when the scale is back where it
    // began.
    const struct {
        const char* name;
        std::function<void()> act;
        int signals;
        int scale;
    } cases[] = {
        {"a resize refits",
         [&] {
             set_viewport({400, 200});
         },
         1, 50},
        {"Ctrl+wheel zooms",
         [&] {
             wheel(viewport, Qt::ControlModifier, {0, 120});
         },
         1, 62},
        {"Ctrl+wheel towards the user",
         [&] {
             wheel(viewport, Qt::ControlModifier, {0, -120});
         },
         1, 50},
        {"the wheel alone scrolls",
         [&] {
             wheel(viewport, Qt::NoModifier, {0, 120});
         },
         0, 50},
        {"a resize after a wheel zoom keeps the scale",
         [&] {
             set_viewport({200, 100});
         },
         0, 50},
        {"a fit", [&] { view.fit_to_window(); }, 1, 25},
        // Handler operations: the window refreshes after them by itself.
        {"zoom in", [&] { view.zoom_in(); }, 0, 31},
        {"reset", [&] { view.reset_view(); }, 0, 100},
        {"rotate", [&] { view.rotate_90(); }, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the signals of earlier cases, so the count belongs to this action alone.
        changed.clear();
        c.act();
        EXPECT_EQ(changed.count(), c.signals);
        EXPECT_EQ(view.info().scale, c.scale);
    }

    // Without a picture a fit does nothing, and says nothing.
    ImageViewer empty;
    QSignalSpy empty_changed(&empty, &ImageViewer::view_state_changed);
    empty.fit_to_window();
    EXPECT_EQ(empty_changed.count(), 0);
}

TEST_F(ImageViewerTest, TransformsFollowTheRecordAndStartFromTheSource)
{
    set_viewport({400, 300});
    const QImage source = korvat::test::asymmetric_picture();
    view.load_image(files.save("asymmetric.png", source));
    // Image comparison also takes the pixel format into account, so whatever format the pixmap
    // yields is brought to a common one first.
    auto shown = [this] { return view.pixmap()->toImage().convertToFormat(QImage::Format_RGBA8888); };
    const QImage original = shown();
    // Confirms that loading changed no pixel, which lets the later checks compare with `original`.
    ASSERT_EQ(original, source.convertToFormat(QImage::Format_RGBA8888));
    auto pixel = [](const QImage& image, int x, int y) { return image.pixel(x, y); };

    // A quarter turn clockwise: the source's bottom-left corner comes to the top-left.
    view.rotate_90();
    QImage turned = shown();
    ASSERT_EQ(turned.size(), QSize(2, 3));
    // In the turned picture, pixel (x, y) comes from (y, 1 - x) of the source: (0, 2), for
    // example, comes from (2, 1).
    EXPECT_EQ(pixel(turned, 0, 0), pixel(original, 0, 1));
    EXPECT_EQ(pixel(turned, 1, 0), pixel(original, 0, 0));
    EXPECT_EQ(pixel(turned, 0, 2), pixel(original, 2, 1));
    EXPECT_EQ(view.info().size, QStringLiteral("2×3"));

    // Turned and transposed: the source flipped top to bottom.
    view.transpose();
    // This pins the order of the steps. Turning first and transposing second flips top to bottom,
    // whereas transposing first would flip left to right.
    EXPECT_EQ(shown(), original.mirrored(false, true));

    // Back to the source by toggling off, then both flips: half a turn.
    view.transpose();
    for (int i = 0; i < 3; ++i)
        view.rotate_90();
    // Four quarter turns bring the angle back to 0, and the second transpose clears its flag.
    EXPECT_EQ(view.transform_state(), TransformState());
    EXPECT_EQ(shown(), original);
    view.flip_vertical();
    // The first argument of `mirrored` is the horizontal one, so (false, true) reverses the rows
    // and leaves the columns.
    EXPECT_EQ(shown(), original.mirrored(false, true));
    view.flip_horizontal();
    EXPECT_EQ(shown(), original.mirrored(true, true));
    EXPECT_EQ(view.transform_state(), (TransformState{true, true, false, 0}));
}

TEST_F(ImageViewerTest, RotationCountsQuarterTurnsAndTheRecordIsACopy)
{
    for (int i = 0; i < 5; ++i)
        view.rotate_90(); // also without a picture
    TransformState state = view.transform_state();
    // Five turns make 450 degrees, which the record keeps as 90.
    EXPECT_EQ(state.rot, 90);
    state.flip_v = true;
    EXPECT_FALSE(view.transform_state().flip_v);
}

TEST_F(ImageViewerTest, AQuarterTurnKeepsTheScaleAndDoesNotRefit)
{
    set_viewport({200, 150});
    load_solid(400, 200);
    // The width decides: 200 / 400 = 0.5, against 150 / 200 = 0.75 for the height.
    ASSERT_EQ(view.scale(), 0.5);
    view.rotate_90();
    EXPECT_EQ(view.info().size, QStringLiteral("200×400"));
    // A refit of the turned picture would give 150 / 400 = 37.5%. The label is instead left at 200
    // high, taller than the viewport.
    EXPECT_EQ(view.info().scale, 50);
    EXPECT_EQ(label_size(), QSize(100, 200));
}

TEST_F(ImageViewerTest, AFailedLoadShowsItsTextInFull)
{
    const QString path = files.write("broken.png", "not an image");
    // Moves the scale off its starting value, so that keeping it can be told from resetting it.
    view.zoom_in();
    view.load_image(path);
    const ImageViewerInfo info = view.info();
    EXPECT_EQ(info.size, QStringLiteral("—"));
    EXPECT_EQ(info.note, QStringLiteral("unsupported or corrupted image"));
    EXPECT_EQ(info.scale, 125); // the scale is kept
    const QString text = QStringLiteral("Could not load image:\n") + path;
    EXPECT_EQ(view.label()->text(), text);
    // With flags of 0 the newline breaks the line, so this measures both lines of the message. The
    // label may be larger than that, but not smaller.
    const QSize needed = view.label()->fontMetrics().size(0, text);
    EXPECT_GE(view.label()->width(), needed.width());
    EXPECT_GE(view.label()->height(), needed.height());
    EXPECT_FALSE(view.label()->has_picture());
}

TEST_F(ImageViewerTest, LargeFilesLoadUnderTheDialogWhichClosesInEveryOutcome)
{
    using Event = PreviewProgress::Event;
    // One flat colour compresses to a small PNG, so this file counts as large by its width. The
    // broken one has no readable dimensions and counts by its length in bytes.
    const QString big = files.solid("big.png", 4096, 8, 1);
    const QString big_broken = files.sparse("broken.png", LARGE_IMAGE_BYTES + 1);
    const QString small = files.solid("small.png", 10, 10, 1);
    // 16-bit samples, so that loading needs the conversion to 8 bits that is made to fail below.
    // The temporary vector may go away afterwards, as samples_image copies the samples.
    const QString wide16 = files.save(
        "wide16.png", korvat::test::samples_image(std::vector<std::uint16_t>(4097 * 2, 9), VIPS_FORMAT_USHORT, 4097));
    {
        korvat::test::ProgressRecorder progress;
        view.load_image(big);
        view.load_image(big_broken);
        view.load_image(small);
        // An opening and a closing entry for each of the two large files, and none for the small
        // one. Index 2 is therefore the opening for the broken file.
        ASSERT_EQ(progress.entries.size(), 4u);
        EXPECT_EQ(progress.entries[0].title, QStringLiteral("Loading image"));
        EXPECT_EQ(progress.entries[0].label, QStringLiteral("Reading big.png…"));
        EXPECT_EQ(progress.entries[2].label, QStringLiteral("Reading broken.png…"));
        EXPECT_EQ(progress.count(Event::Opened), 2);
        EXPECT_EQ(progress.count(Event::Closed), 2);
    }
    {
        // An error after the decode leaves the load, with the dialog closed.
        korvat::test::RecordingDecoder broken("map_to_8bit");
        // Opening and decoding still pass through to libvips, and just the 8-bit mapping throws.
        // `broken` is declared first so that it outlives its use as the current decoder.
        const ScopedRasterDecoder replaced(&broken);
        korvat::test::ProgressRecorder progress;
        // Unlike an unreadable file, which becomes a message in the view, this error reaches the
        // caller, and the dialog must be closed on that way out too.
        EXPECT_THROW(view.load_image(wide16), RasterError);
        EXPECT_EQ(progress.count(Event::Opened), 1);
        EXPECT_EQ(progress.count(Event::Closed), 1);
    }
}

} // namespace

namespace {

/// The largest difference of one channel between two images of the same size, within `area`.
int largest_difference(const QImage& a, const QImage& b, const QRect& area)
{
    int largest = 0;
    // The bottom and right of a QRect are its last row and column, hence `<=`. Alpha is not
    // compared.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max(
                {largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

TEST(ImageCanvasPaint, APartialPaintGivesThePixelsOfAWholeOne)
{
    // Noise, the picture that shows a seam most.
    QImage noise(100, 80, QImage::Format_RGB32);
    // A fixed seed gives the same noise in every run. The unsigned arithmetic wraps at 32 bits by
    // definition, and the lowest byte, the least random in such a generator, is left out of the
    // colours.
    std::uint32_t state = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            noise.setPixel(x, y, qRgb(int(state >> 24), int((state >> 16) & 255), int((state >> 8) & 255)));
        }
    }
    const QPixmap picture = QPixmap::fromImage(noise);
    // Two uneven enlargements, 3.05 and 5.17 times, where the edges of source pixels fall between
    // screen pixels, and an even one of 10 times.
    for (const int shown_width : {305, 517, 1000}) {
        SCOPED_TRACE(shown_width);
        const QSize display(shown_width, shown_width * 80 / 100);
        ImageCanvas canvas;
        canvas.show_picture(picture, display);
        QImage whole(display, QImage::Format_RGB32);
        // A new QImage has undefined contents. Filling both images alike keeps pixels that the
        // canvas might leave unpainted from comparing as random values.
        whole.fill(Qt::black);
        canvas.render(&whole);
        // Strips of odd widths and heights, each painted alone, as Qt repaints what scrolling exposes.
        QImage strips(display, QImage::Format_RGB32);
        strips.fill(Qt::black);
        // The steps equal the strip's size, so the strips cover the picture without gaps or
        // overlaps. The last ones reach past the edge: at width 305 the ninth starts at 296.
        for (int left = 0; left < display.width(); left += 37) {
            for (int top = 0; top < display.height(); top += 53) {
                const QRect strip(left, top, 37, 53);
                // The region's top-left corner is drawn at the given offset, so passing the
                // strip's own corner puts it back in its place; otherwise every strip would land
                // at the image's origin.
                canvas.render(&strips, strip.topLeft(), QRegion(strip));
            }
        }
        // Qt's fixed-point sampling may round a level apart where a paint starts.
        EXPECT_LE(largest_difference(whole, strips, QRect(QPoint(0, 0), display)), 3);
    }
}

} // namespace
