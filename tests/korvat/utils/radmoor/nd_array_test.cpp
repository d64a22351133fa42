/*
 * Exercises a strided n-dimensional array: its shapes, dtypes, views, conversions and comparisons.
 * Many cases derive a view from one small 2x3 array and flatten it to doubles, so the expected
 * lists spell out logical order rather than memory order. Views must share storage with their
 * source, while a contiguous copy must not. Refused input is expected to surface as NdArrayError.
 * The cases share no mutable state, so they can run in any order.
 */
#include <korvat/utils/radmoor/nd_array.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using namespace korvat::utils::radmoor;

namespace {

// A 2x3 array holding 0..5 row-major.
NdArray two_by_three()
{
    // The element type picks the dtype, here Int16, so typed access to this array must name
    // std::int16_t.
    return NdArray::from_values<std::int16_t>({2, 3}, {0, 1, 2, 3, 4, 5});
}

std::vector<double> values(const NdArray& a)
{
    return a.to_doubles();
}

TEST(NdArrayTest, DtypeNamesAndSizes)
{
    struct Case {
        DType dtype;
        const char* name;
        std::size_t size;
    };
    for (const Case& c :
         {Case{DType::UInt8, "uint8", 1}, Case{DType::Int8, "int8", 1}, Case{DType::UInt16, "uint16", 2},
          Case{DType::Int16, "int16", 2}, Case{DType::UInt32, "uint32", 4}, Case{DType::Int32, "int32", 4},
          Case{DType::UInt64, "uint64", 8}, Case{DType::Int64, "int64", 8}, Case{DType::Float32, "float32", 4},
          Case{DType::Float64, "float64", 8}}) {
        EXPECT_EQ(dtype_name(c.dtype), c.name);
        EXPECT_EQ(dtype_size(c.dtype), c.size) << c.name;
    }
}

TEST(NdArrayTest, ShapeTextIsPythonTuple)
{
    EXPECT_EQ(shape_text({5, 6, 7}), "(5, 6, 7)");
    // A single axis keeps its trailing comma, as Python needs it to tell a tuple from a number.
    EXPECT_EQ(shape_text({512}), "(512,)");
    EXPECT_EQ(shape_text({}), "()");
}

TEST(NdArrayTest, ZerosHasShapeStridesAndZeroElements)
{
    const NdArray a = NdArray::zeros(DType::UInt16, {2, 3, 4});
    EXPECT_EQ(a.dtype(), DType::UInt16);
    EXPECT_EQ(a.ndim(), 3);
    EXPECT_EQ(a.shape(), (Shape{2, 3, 4}));
    // Strides count elements, not bytes: one step on axis 0 skips 3 * 4 = 12 elements, whatever
    // the dtype.
    EXPECT_EQ(a.strides(), (Shape{12, 4, 1}));
    EXPECT_EQ(a.size(), 24);
    EXPECT_EQ(a.nbytes(), 48u);
    EXPECT_TRUE(a.is_contiguous());
    EXPECT_EQ(a.min_max(), (std::pair{0.0, 0.0}));
}

TEST(NdArrayTest, DefaultIsEmptyOneAxisArray)
{
    const NdArray a;
    EXPECT_EQ(a.shape(), (Shape{0}));
    EXPECT_TRUE(a.empty());
    // An empty array has no extremes to report, so this throws instead of returning a made-up
    // pair.
    EXPECT_THROW(a.min_max(), NdArrayError);
}

TEST(NdArrayTest, BadShapesAreRefusedBeforeAllocating)
{
    // Five axes are one too many. Four are accepted, as the with_leading_axis check further down
    // relies on.
    EXPECT_THROW(NdArray::zeros(DType::UInt8, {1, 2, 3, 4, 5}), NdArrayError);
    EXPECT_THROW(NdArray::zeros(DType::UInt8, {-1, 2}), NdArrayError);
    const std::int64_t big = std::int64_t{1} << 32;
    EXPECT_THROW(NdArray::allocate(DType::UInt8, {big, big}), NdArrayError); // element count overflows
    // 2^32 * 2^30 = 2^62 elements still fit in 64 bits, but at 8 bytes each they make 2^65 bytes.
    // The dtype therefore has to take part in the check.
    EXPECT_THROW(checked_element_count({big, big / 4}, DType::Float64), NdArrayError); // byte count overflows
    EXPECT_EQ(checked_element_count({big, 2}, DType::UInt8), big * 2);
}

TEST(NdArrayTest, FromValuesChecksCount)
{
    EXPECT_THROW(NdArray::from_values<float>({2, 2}, {1.0f, 2.0f, 3.0f}), NdArrayError);
    // A scalar has no axes, yet its size is the empty product 1, and value() reads it without
    // indices.
    const NdArray s = NdArray::scalar(2.5);
    EXPECT_EQ(s.ndim(), 0);
    EXPECT_EQ(s.size(), 1);
    EXPECT_EQ(s.value(), 2.5);
}

TEST(NdArrayTest, TypedAccessChecksDtypeAndBounds)
{
    NdArray a = two_by_three();
    EXPECT_EQ(a.at<std::int16_t>(1, 2), 5);
    a.at<std::int16_t>(0, 1) = -7;
    EXPECT_EQ(a.value(0, 1), -7.0);
    // The dtype must match exactly: uint16 is refused although it is as wide as the stored int16.
    EXPECT_THROW(a.at<std::uint16_t>(0, 0), NdArrayError);
    EXPECT_THROW(a.at<std::int16_t>(2, 0), NdArrayError);
    // Negative indices do not count from the end as they do in Python, and the next case shows
    // that the number of indices must equal the number of axes.
    EXPECT_THROW(a.at<std::int16_t>(0, -1), NdArrayError);
    EXPECT_THROW(a.at<std::int16_t>(0), NdArrayError);
    EXPECT_THROW(a.data<float>(), NdArrayError);
}

TEST(NdArrayTest, ViewsShareStorage)
{
    NdArray a = two_by_three();
    NdArray row = a.index(1);
    EXPECT_EQ(row.shape(), (Shape{3}));
    EXPECT_EQ(values(row), (std::vector<double>{3, 4, 5}));
    EXPECT_TRUE(row.shares_storage(a));
    // Writing through the row must change the parent at (1, 0), which proves the storage is shared
    // and not merely equal.
    row.at<std::int16_t>(0) = 30;
    EXPECT_EQ(a.at<std::int16_t>(1, 0), 30);
    EXPECT_THROW(a.index(2), NdArrayError);
    EXPECT_THROW(a.index(-1), NdArrayError);
}

TEST(NdArrayTest, AxisSwapsPermutesAndFlips)
{
    const NdArray a = two_by_three();
    struct Case {
        const char* name;
        NdArray view;
        Shape shape;
        std::vector<double> elements;
    };
    // The clockwise turn is a flip of the rows followed by a transpose: 3 4 5 / 0 1 2 becomes 3 0
    // / 4 1 / 5 2. A slice takes a half-open range, so 1 to 3 keeps columns 1 and 2, and 1 to 1 is
    // a valid empty view.
    const std::vector<Case> cases = {
        {"swap", a.swap_axes(0, 1), {3, 2}, {0, 3, 1, 4, 2, 5}},
        {"permute", a.permute({1, 0}), {3, 2}, {0, 3, 1, 4, 2, 5}},
        {"flip rows", a.flip(0), {2, 3}, {3, 4, 5, 0, 1, 2}},
        {"flip columns", a.flip(1), {2, 3}, {2, 1, 0, 5, 4, 3}},
        {"rot90 clockwise", a.flip(0).swap_axes(0, 1), {3, 2}, {3, 0, 4, 1, 5, 2}},
        {"slice columns", a.slice(1, 1, 3), {2, 2}, {1, 2, 4, 5}},
        {"empty slice", a.slice(0, 1, 1), {0, 3}, {}},
        {"leading axis", a.with_leading_axis(), {1, 2, 3}, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.view.shape(), c.shape) << c.name;
        EXPECT_EQ(values(c.view), c.elements) << c.name;
        EXPECT_TRUE(c.view.shares_storage(a)) << c.name;
    }
    EXPECT_FALSE(a.swap_axes(0, 1).is_contiguous());
    EXPECT_FALSE(a.flip(1).is_contiguous());
    EXPECT_THROW(a.swap_axes(0, 2), NdArrayError);
    // A permutation must name each axis exactly once; a repeated or missing axis is refused.
    EXPECT_THROW(a.permute({0, 0}), NdArrayError);
    EXPECT_THROW(a.permute({0}), NdArrayError);
    EXPECT_THROW(a.flip(-1), NdArrayError);
    EXPECT_THROW(a.slice(1, 2, 4), NdArrayError);
    EXPECT_THROW(NdArray::zeros(DType::UInt8, {1, 1, 1, 1}).with_leading_axis(), NdArrayError);
}

TEST(NdArrayTest, ChannelsFirstPermutesToChannelsLast)
{
    std::vector<std::uint8_t> planes(3 * 2 * 2);
    std::iota(planes.begin(), planes.end(), 0);
    const NdArray chw = NdArray::from_values<std::uint8_t>({3, 2, 2}, planes);
    const NdArray hwc = chw.permute({1, 2, 0});
    EXPECT_EQ(hwc.shape(), (Shape{2, 2, 3}));
    // Plane p holds the values 4p to 4p + 3, so pixel (0, 1) collects 1, 5 and 9 from the three
    // planes.
    EXPECT_EQ(values(hwc.index(0).index(1)), (std::vector<double>{1, 5, 9}));
    // The slice drops the third channel, leaving 3 and 7 for pixel (1, 1).
    EXPECT_EQ(values(hwc.slice(2, 0, 2).index(1).index(1)), (std::vector<double>{3, 7}));
}

TEST(NdArrayTest, ContiguousCopiesInViewOrder)
{
    // Flipping the columns gives 2 1 0 / 5 4 3, and the swap then reads that as 2 5 / 1 4 / 0 3.
    const NdArray view = two_by_three().flip(1).swap_axes(0, 1);
    const NdArray copy = view.contiguous();
    EXPECT_FALSE(copy.shares_storage(view));
    EXPECT_TRUE(copy.is_contiguous());
    EXPECT_EQ(copy.shape(), (Shape{3, 2}));
    // Reads through the raw pointer, because to_doubles() would give the same list for a strided
    // view and prove nothing about the memory layout.
    EXPECT_EQ(std::vector<std::int16_t>(copy.data<std::int16_t>(), copy.data<std::int16_t>() + 6),
              (std::vector<std::int16_t>{2, 5, 1, 4, 0, 3}));
    EXPECT_EQ(copy, view);
}

TEST(NdArrayTest, AstypeConvertsWithoutUndefinedCasts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Casting a double that is out of range or NaN to an integer is undefined in C++, so astype
    // has to handle these first. In range it truncates toward zero (254.9 gives 254), beyond the
    // range it clamps (300 gives 255), and NaN gives 0.
    const NdArray f = NdArray::from_values<double>({7}, {-1.7, 0.9, 254.9, 300.0, nan, inf, -inf});
    EXPECT_EQ(values(f.astype(DType::UInt8)), (std::vector<double>{0, 0, 254, 255, 0, 255, 0}));
    EXPECT_EQ(values(f.astype(DType::Int8)), (std::vector<double>{-1, 0, 127, 127, 0, 127, -128}));
    const NdArray i = NdArray::from_values<std::int32_t>({2}, {-5, 70000});
    EXPECT_EQ(values(i.astype(DType::Float32)), (std::vector<double>{-5, 70000}));
    EXPECT_EQ(i.astype(DType::Float32).dtype(), DType::Float32);
}

TEST(NdArrayTest, StackNeedsOneShapeAndDtype)
{
    const NdArray a = two_by_three();
    // The second member is a flipped view, so stacking has to copy in view order and not block by
    // block from storage.
    const NdArray stacked = NdArray::stack({a, a.flip(0)});
    EXPECT_EQ(stacked.shape(), (Shape{2, 2, 3}));
    EXPECT_EQ(values(stacked), (std::vector<double>{0, 1, 2, 3, 4, 5, 3, 4, 5, 0, 1, 2}));
    EXPECT_THROW(NdArray::stack({}), NdArrayError);
    EXPECT_THROW(NdArray::stack({a, a.swap_axes(0, 1)}), NdArrayError);
    EXPECT_THROW(NdArray::stack({a, a.astype(DType::Int32)}), NdArrayError);
}

TEST(NdArrayTest, MinMaxPropagatesNan)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto mm = NdArray::from_values<float>({3}, {1.0f, nan, -2.0f}).min_max();
    EXPECT_TRUE(std::isnan(mm.first));
    EXPECT_TRUE(std::isnan(mm.second));
    // A NaN in first place is tried separately, since a scan that starts from the first element
    // can treat it differently from a later one.
    const auto first_nan = NdArray::from_values<float>({2}, {nan, 4.0f}).min_max();
    EXPECT_TRUE(std::isnan(first_nan.first));
    // The view holds 4 and 1 out of six stored values, so a scan over the whole storage would
    // wrongly report 0 and 5.
    EXPECT_EQ(two_by_three().flip(0).slice(1, 1, 2).min_max(), (std::pair{1.0, 4.0}));
    EXPECT_EQ(NdArray::from_values<std::uint16_t>({2}, {65535, 7}).min_max(), (std::pair{7.0, 65535.0}));
}

TEST(NdArrayTest, AdoptKeepsForeignStorageAlive)
{
    std::shared_ptr<std::byte[]> storage(new std::byte[8]{});
    const NdArray a = NdArray::adopt(DType::UInt16, {2, 2}, storage, 8);
    EXPECT_TRUE(a.is_contiguous());
    // Six uint16 elements need 12 bytes, more than the 8 the caller declares.
    EXPECT_THROW(NdArray::adopt(DType::UInt16, {2, 3}, storage, 8), NdArrayError);
    EXPECT_THROW(NdArray::adopt(DType::UInt16, {1}, nullptr, 8), NdArrayError);
}

TEST(NdArrayTest, EqualityComparesValuesExactly)
{
    EXPECT_EQ(two_by_three(), two_by_three());
    EXPECT_FALSE(two_by_three() == two_by_three().astype(DType::Int32));
    // A double has 53 bits of precision, so 2^60 and 2^60 + 1 become the same double. Equality
    // must compare the integers themselves.
    const std::int64_t big = std::int64_t{1} << 60;
    EXPECT_FALSE(NdArray::scalar<std::int64_t>(big) == NdArray::scalar<std::int64_t>(big + 1));
    EXPECT_EQ(NdArray::scalar<std::int64_t>(big), NdArray::scalar<std::int64_t>(big));
}

} // namespace
