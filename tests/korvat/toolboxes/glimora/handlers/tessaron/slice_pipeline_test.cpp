/*
 * Checks the steps that take a volume's slices to displayable arrays: flooring and clamping
 * numbers, sampling slices for a value range, scaling to bytes, bringing a slice to grey or RGB
 * shape, and applying a stored rotation and flips. The sampling tests run on an in-memory source
 * that logs which slices are fetched and how, so they check the access pattern as well as the
 * result. The other tests pass small arrays straight to the functions. Most cases sit in tables
 * whose numbers can be worked out by hand.
 */
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>

#include <support/qt_printers.h>
#include <support/temp_files.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace korvat;
using namespace korvat::toolboxes::glimora::handlers::tessaron;

namespace {

using korvat::toolboxes::glimora::TransformState;
using korvat::utils::radmoor::DType;
using korvat::utils::radmoor::NdArray;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A source whose slice i is a 2x2 float64 array made by `make(i)`; it records the indices read. With
// `in_pieces` it also answers slice_min_max, and records those indices apart.
class FakeSource : public VolumeSource {
public:
    // n_slices belongs to the base class, so it is set in the body; a constructor's initializer
    // list can't name an inherited member.
    FakeSource(std::int64_t n, std::function<std::vector<double>(std::int64_t)> make)
        : _make(std::move(make))
    {
        n_slices = n;
    }
    NdArray get_slice(std::int64_t index) override
    {
        // Both records are made before _make runs, so a slice whose creation throws is still
        // logged. When no slice is being watched, held is null and the entry is false.
        read.push_back(index);
        held_at_read.push_back(held && held->has_value());
        return NdArray::from_values<double>({2, 2}, _make(index));
    }
    std::optional<std::pair<double, double>> slice_min_max(std::int64_t index) override
    {
        // With in_pieces off, the base class answers and nothing is logged here; the sampling
        // tests then expect the slice to come through get_slice.
        if (!in_pieces)
            return VolumeSource::slice_min_max(index);
        ranged.push_back(index);
        return NdArray::from_values<double>({2, 2}, _make(index)).min_max();
    }
    bool in_pieces = false;
    // Not owned: it points at the caller's optional, which must outlive the reads.
    const std::optional<NdArray>* held = nullptr; ///< a slice the caller holds, watched at each read
    std::vector<std::int64_t> read;
    std::vector<bool> held_at_read; ///< whether `held` held a slice at each read
    std::vector<std::int64_t> ranged;

private:
    std::function<std::vector<double>(std::int64_t)> _make;
};

std::vector<double> ramp(std::int64_t i)
{
    // Slice i spans i to i + 3, so sampling slices 0 to m of a ramp must give the range 0 to m +
    // 3.
    const double v = static_cast<double>(i);
    return {v, v + 1, v + 2, v + 3};
}

TEST(VolumeSourceTest, BasePropertiesAndClose)
{
    FakeSource source(3, ramp);
    EXPECT_EQ(source.name, QStringLiteral("Volume"));
    EXPECT_EQ(source.properties(), QStringLiteral("Source: Volume\nFile: \nSlices: 3"));
    // Closing a second time must do no harm.
    source.close();
    source.close();
}

TEST(ClampIntTest, FloorsThenClamps)
{
    struct Case {
        double value;
        std::int64_t lo, hi, expected;
    };
    // Flooring goes towards minus infinity, so -3.2 gives -4 where a plain cast would give -3.
    // Values such as 1e300 fit no 64-bit integer, and casting them would be undefined, so the
    // limits have to be applied while the value is still a double. At the lower edge,
    // -2147483648.5 floors to one below the limit and is brought back to it.
    const Case cases[] = {
        {3.7, INT32_LOWEST, INT32_HIGHEST, 3},
        {-3.2, INT32_LOWEST, INT32_HIGHEST, -4},
        {5e12, INT32_LOWEST, INT32_HIGHEST, 2147483647},
        {-5e12, INT32_LOWEST, INT32_HIGHEST, -2147483648LL},
        {2147483647.9, INT32_LOWEST, INT32_HIGHEST, 2147483647},
        {-2147483648.5, INT32_LOWEST, INT32_HIGHEST, -2147483648LL},
        {1e300, INT32_LOWEST, INT32_HIGHEST, 2147483647},
        {-1e300, INT32_LOWEST, INT32_HIGHEST, -2147483648LL},
        {12.3, 0, 10, 10},
        {-0.5, 0, 10, 0},
        {5.0, 0, 10, 5},
        {5.0, 20, 10, 20}, // lo above hi: lo wins
        {1e30, 20, 10, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_clamp_int(c.value, c.lo, c.hi), c.expected) << c.value << " in " << c.lo << ".." << c.hi;
    EXPECT_EQ(_clamp_int(3.7), 3);
}

TEST(ClampIntTest, RejectsNonFiniteValues)
{
    // Infinity is refused rather than clamped to a limit, and with a different exception type from
    // NaN.
    EXPECT_THROW(_clamp_int(NaN), std::invalid_argument);
    EXPECT_THROW(_clamp_int(Inf), std::overflow_error);
    EXPECT_THROW(_clamp_int(-Inf), std::overflow_error);
}

TEST(SampleRangeTest, ReadsEvenlySpacedSlices)
{
    struct Case {
        std::int64_t n, step, count;
    };
    // The table fits a step of n / 32 rounded down, but at least 1. For 1000 slices the step is
    // 31, which gives 33 reads at 0, 31, up to 992; for 63 it is still 1, so all 63 are read.
    for (const Case& c :
         {Case{1, 1, 1}, Case{31, 1, 31}, Case{63, 1, 63}, Case{64, 2, 32}, Case{100, 3, 34}, Case{1000, 31, 33}}) {
        FakeSource source(c.n, ramp);
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        const auto range =
            _sample_range(source, [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); });
        // Fatal on a mismatch, because the loop below indexes the log by the expected count.
        ASSERT_EQ(static_cast<std::int64_t>(source.read.size()), c.count) << c.n;
        for (std::int64_t k = 0; k < c.count; ++k) {
            EXPECT_EQ(source.read[k], k * c.step) << c.n;
            // Progress counts the slices done, starting at 1, against the number sampled rather
            // than the number in the volume.
            EXPECT_EQ(calls[k], std::make_pair(k + 1, c.count)) << c.n;
        }
        const double last = static_cast<double>((c.count - 1) * c.step);
        EXPECT_EQ(range, std::make_pair(0.0, last + 3)) << c.n;
    }
}

TEST(SampleRangeTest, KeepsTheFirstSliceOnlyWhileNoOtherSliceIsReadWhole)
{
    struct Case {
        const char* label;
        std::int64_t n;
        bool in_pieces, keep;
        std::vector<std::int64_t> read, ranged;
    };
    // When a slice is to be kept, slice 0 has to be read whole even if the source can answer in
    // pieces, and only the others go through slice_min_max. With nothing to keep, slice 0 is
    // ranged like the rest.
    const Case cases[] = {
        {"one slice", 1, false, true, {0}, {}},
        {"slices read whole", 3, false, true, {0, 1, 2}, {}},
        {"slices read in pieces", 3, true, true, {0}, {1, 2}},
        {"in pieces, nothing kept", 3, true, false, {}, {0, 1, 2}},
        {"read whole, nothing kept", 3, false, false, {0, 1, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeSource source(c.n, ramp);
        source.in_pieces = c.in_pieces;
        // The value -5 lies outside every expected range and shape, so a leftover from before the
        // call can't pass for slice 0.
        std::optional<NdArray> first = NdArray::from_values<double>({1}, {-5.0}); // replaced or dropped
        source.held = &first;
        const auto range = _sample_range(source, {}, c.keep ? &first : nullptr);
        EXPECT_EQ(range, std::make_pair(0.0, static_cast<double>(c.n - 1) + 3.0));
        EXPECT_EQ(source.read, c.read);
        EXPECT_EQ(source.ranged, c.ranged);
        // Without keep, first was never handed over and still holds its old value, so the checks
        // below don't apply.
        if (!c.keep)
            continue;
        // Slice 0 is held across the sampling only when no other slice is read whole beside it.
        EXPECT_EQ(source.held_at_read, std::vector<bool>(c.read.size(), false));
        // When slices are read whole, slice 0 must be gone before slice 1 arrives, so that two
        // full slices are never held together.
        const bool kept = c.n == 1 || c.in_pieces;
        ASSERT_EQ(first.has_value(), kept);
        if (kept) {
            EXPECT_EQ(*first, NdArray::from_values<double>({2, 2}, ramp(0)));
        }
    }
}

TEST(SampleRangeTest, EmptySourceReadsNothing)
{
    FakeSource source(0, ramp);
    int calls = 0;
    // No slices gives the fallback range 0 to 255, without any call to the progress function.
    EXPECT_EQ(_sample_range(source, [&](std::int64_t, std::int64_t) { ++calls; }), std::make_pair(0.0, 255.0));
    EXPECT_TRUE(source.read.empty());
    EXPECT_EQ(calls, 0);
}

TEST(SampleRangeTest, NonFiniteValues)
{
    struct Case {
        const char* label;
        std::function<std::vector<double>(std::int64_t)> make;
        std::pair<double, double> expected;
    };
    // Four slices give a step of 1, so the odd slice in each case is sure to be sampled. An
    // infinity turns the whole result into the fallback 0 to 255, while a NaN drops just its own
    // slice: -100 and 500 are ignored and slices 1 to 3 give 1 to 6. A constant volume keeps its
    // equal bounds and isn't widened.
    const Case cases[] = {
        {"constant volume",
         [](std::int64_t) {
             return std::vector<double>{7, 7, 7, 7};
         },
         {7.0, 7.0}},
        {"infinity in one slice",
         [](std::int64_t i) {
             return i == 1 ? std::vector<double>{0, Inf, 1, 2} : ramp(i);
         },
         {0.0, 255.0}},
        {"NaN slice ignored for both bounds",
         [](std::int64_t i) {
             return i == 0 ? std::vector<double>{-100, NaN, 500, 2} : ramp(i);
         },
         {1.0, 6.0}},
        {"every slice NaN",
         [](std::int64_t) {
             return std::vector<double>{NaN, 1, 2, 3};
         },
         {0.0, 255.0}},
    };
    for (const Case& c : cases) {
        FakeSource source(4, c.make);
        EXPECT_EQ(_sample_range(source), c.expected) << c.label;
    }
}

TEST(SampleRangeTest, ErrorsReachTheCaller)
{
    // Index 2 is the last of the three slices, so the failure comes after slice 0 has been
    // handled.
    FakeSource broken(3, [](std::int64_t i) -> std::vector<double> {
        if (i == 2)
            throw std::runtime_error("bad slice");
        return ramp(i);
    });
    EXPECT_THROW(_sample_range(broken), std::runtime_error);
    // A failure after the first slice leaves that slice to the caller.
    broken.in_pieces = true;
    // Starts empty, so a value found after the throw must have been put there by the failed call.
    std::optional<NdArray> first;
    EXPECT_THROW(_sample_range(broken, {}, &first), std::runtime_error);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, NdArray::from_values<double>({2, 2}, ramp(0)));
    FakeSource source(3, ramp);
    // An exception from the progress function also passes through and ends the sampling.
    EXPECT_THROW(_sample_range(source, [](std::int64_t, std::int64_t) { throw std::logic_error("stop"); }),
                 std::logic_error);
}

TEST(NormalizeTest, ScalesToBytesByTruncation)
{
    // 500 of 1000 scales to 127.5, and the fraction is cut off to give 127.
    const NdArray scaled = _normalize_to_uint8(NdArray::from_values<std::uint16_t>({3}, {0, 1000, 500}));
    EXPECT_EQ(scaled, NdArray::from_values<std::uint8_t>({3}, {0, 255, 127}));
    // Equal minimum and maximum leave no span to divide by; the result is all zeros. One NaN has
    // the same effect on the whole array, as the next check shows.
    EXPECT_EQ(_normalize_to_uint8(NdArray::from_values<float>({2, 2}, {3, 3, 3, 3})),
              NdArray::zeros(DType::UInt8, {2, 2}));
    EXPECT_EQ(_normalize_to_uint8(NdArray::from_values<double>({3}, {0, NaN, 10})), NdArray::zeros(DType::UInt8, {3}));
    // An infinite element leaves NaN after scaling; it becomes 0 rather than an undefined cast.
    EXPECT_EQ(_normalize_to_uint8(NdArray::from_values<double>({3}, {0, Inf, 10})), NdArray::zeros(DType::UInt8, {3}));
    // An array without elements has no minimum or maximum to scale by, so it is refused.
    EXPECT_THROW(_normalize_to_uint8(NdArray::zeros(DType::Int16, {0, 3})), std::invalid_argument);
}

TEST(PrepareSliceTest, AcceptedShapes)
{
    // A 2-D slice passes untouched, as a view of the same storage.
    const NdArray grey = NdArray::from_values<std::uint16_t>({2, 2}, {0, 1000, 65535, 7});
    // Grey data keeps its 16-bit type and values here; scaling is left to a later step.
    const NdArray prepared = _prepare_slice(grey);
    EXPECT_EQ(prepared, grey);
    EXPECT_TRUE(prepared.shares_storage(grey));

    const NdArray rgb = NdArray::from_values<std::uint8_t>({1, 2, 3}, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(_prepare_slice(rgb), rgb);

    // uint8 with alpha: the fourth channel goes, nothing is rescaled.
    const NdArray rgba = NdArray::from_values<std::uint8_t>({1, 1, 4}, {10, 20, 30, 200});
    EXPECT_EQ(_prepare_slice(rgba), NdArray::from_values<std::uint8_t>({1, 1, 3}, {10, 20, 30}));

    // Channels first, 16-bit: moved last and scaled with one range for all channels.
    const NdArray planar = NdArray::from_values<std::uint16_t>({3, 1, 2}, {0, 100, 200, 300, 400, 1000});
    // Pixel 0 takes 0, 200 and 400 from the three planes and becomes 0, 51, 102. Pixel 1 takes
    // 100, 300 and 1000: 100 / 1000 * 255 is 25.5, cut to 25. A range for each channel would have
    // stretched every plane to 0 to 255.
    EXPECT_EQ(_prepare_slice(planar), NdArray::from_values<std::uint8_t>({1, 2, 3}, {0, 51, 102, 25, 76, 255}));

    // Float with alpha: the alpha values take part in the range before being dropped.
    const NdArray float_rgba = NdArray::from_values<float>({1, 1, 4}, {0, 1, 2, 10});
    // The range is 0 to 10 because of the alpha value, so 1 becomes 25 and 2 becomes 51. Dropping
    // alpha first would give 0, 127, 255.
    EXPECT_EQ(_prepare_slice(float_rgba), NdArray::from_values<std::uint8_t>({1, 1, 3}, {0, 25, 51}));
}

TEST(PrepareSliceTest, ChannelAxisChoice)
{
    // The last axis, 6, can't hold channels, so the first axis of 4 is moved last and its alpha
    // dropped. In the next check both ends would fit, and the last axis wins: 3 stays as the
    // height.
    EXPECT_EQ(_prepare_slice(NdArray::zeros(DType::UInt8, {4, 5, 6})).shape(), (utils::radmoor::Shape{5, 6, 3}));
    EXPECT_EQ(_prepare_slice(NdArray::zeros(DType::UInt8, {3, 5, 4})).shape(), (utils::radmoor::Shape{3, 5, 3}));
}

TEST(PrepareSliceTest, RefusesOtherShapes)
{
    struct Case {
        utils::radmoor::Shape shape;
        const char* message;
    };
    // The shapes are a 3-D one with no 3 or 4 at either end, one with too few axes and one with
    // too many. The one-axis shape prints with a trailing comma.
    for (const Case& c :
         {Case{{5, 6, 7}, "Unsupported slice shape (5, 6, 7)"}, Case{{512}, "Unsupported slice shape (512,)"},
          Case{{2, 3, 4, 5}, "Unsupported slice shape (2, 3, 4, 5)"}}) {
        // The exception is caught by hand because EXPECT_THROW checks the type but not the
        // message.
        try {
            _prepare_slice(NdArray::zeros(DType::UInt8, c.shape));
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

NdArray two_by_three()
{
    // The sides differ and no value repeats, so a wrong turn or flip shows in the shape or in the
    // order.
    return NdArray::from_values<std::int32_t>({2, 3}, {1, 2, 3, 4, 5, 6});
}

TransformState state(int rot, bool flip_v = false, bool flip_h = false, bool transpose = false)
{
    TransformState s;
    s.rot = rot;
    s.flip_v = flip_v;
    s.flip_h = flip_h;
    s.transpose = transpose;
    return s;
}

TEST(ApplyStateTest, TransformsInCanonicalOrder)
{
    struct Case {
        const char* label;
        TransformState state;
        utils::radmoor::Shape shape;
        std::vector<std::int32_t> expected;
    };
    // Angles are reduced to quarter turns clockwise: negative ones wrap round, and 45, halfway to
    // the first turn, counts as a full one. The order of steps matters: rot 90 then flip_v gives 6
    // 3 5 2 4 1, while the flip first would give 1 4 2 5 3 6.
    const Case cases[] = {
        {"empty record", state(0), {2, 3}, {1, 2, 3, 4, 5, 6}},
        {"rot 90", state(90), {3, 2}, {4, 1, 5, 2, 6, 3}},
        {"rot 180", state(180), {2, 3}, {6, 5, 4, 3, 2, 1}},
        {"rot 270", state(270), {3, 2}, {3, 6, 2, 5, 1, 4}},
        {"rot 450 acts as 90", state(450), {3, 2}, {4, 1, 5, 2, 6, 3}},
        {"rot -90 acts as 270", state(-90), {3, 2}, {3, 6, 2, 5, 1, 4}},
        {"rot 45 acts as 90", state(45), {3, 2}, {4, 1, 5, 2, 6, 3}},
        {"rot 360 is none", state(360), {2, 3}, {1, 2, 3, 4, 5, 6}},
        {"rot 90 then flip_v", state(90, true), {3, 2}, {6, 3, 5, 2, 4, 1}},
        {"flip_v", state(0, true), {2, 3}, {4, 5, 6, 1, 2, 3}},
        {"flip_h", state(0, false, true), {2, 3}, {3, 2, 1, 6, 5, 4}},
        {"transpose", state(0, false, false, true), {3, 2}, {1, 4, 2, 5, 3, 6}},
        // rot 90 -> [[4,1],[5,2],[6,3]]; flip_v -> [[6,3],[5,2],[4,1]]; flip_h -> [[3,6],[2,5],[1,4]];
        // transpose -> [[3,2,1],[6,5,4]].
        {"all four", state(90, true, true, true), {2, 3}, {3, 2, 1, 6, 5, 4}},
    };
    const NdArray data = two_by_three();
    for (const Case& c : cases) {
        const NdArray result = _apply_state(c.state, data);
        EXPECT_EQ(result, NdArray::from_values<std::int32_t>(c.shape, c.expected)) << c.label;
        // Each result is a view on the input's storage, even with all four steps applied, so no
        // elements are copied and a write through one would show in the other.
        EXPECT_TRUE(result.shares_storage(data)) << c.label;
    }
    EXPECT_EQ(data, two_by_three()); // the input is untouched
}

TEST(ApplyStateTest, ColourAxisStaysLast)
{
    const NdArray rgb = NdArray::zeros(DType::UInt8, {2, 5, 3});
    // Only the two image axes swap. Reversing all three axes would give (3, 5, 2) and take the
    // colours out of the last place.
    EXPECT_EQ(_apply_state(state(0, false, false, true), rgb).shape(), (utils::radmoor::Shape{5, 2, 3}));
    EXPECT_EQ(_apply_state(state(90), rgb).shape(), (utils::radmoor::Shape{5, 2, 3}));
}

} // namespace
