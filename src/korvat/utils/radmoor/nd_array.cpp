/*
 * Implements a typed N-dimensional array as a shape, per-axis strides and an element offset over
 * reference-counted byte storage. New storage enters through make or adopt, which both check the
 * shape for overflow before computing row-major strides. Indexing, slicing, axis reordering and
 * flipping only rewrite shape, strides and offset, so their results are views that share the
 * source's bytes. Conversion, stacking and contiguous() write into newly allocated arrays instead.
 * Strides and offsets count elements, not bytes, and a view's strides may be negative or out of
 * row-major order, so code that copies whole runs of bytes must check is_contiguous first.
 */
#include "nd_array.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace korvat::utils::radmoor {

std::string_view dtype_name(DType dtype)
{
    switch (dtype) {
    case DType::UInt8:
        return "uint8";
    case DType::Int8:
        return "int8";
    case DType::UInt16:
        return "uint16";
    case DType::Int16:
        return "int16";
    case DType::UInt32:
        return "uint32";
    case DType::Int32:
        return "int32";
    case DType::UInt64:
        return "uint64";
    case DType::Int64:
        return "int64";
    case DType::Float32:
        return "float32";
    case DType::Float64:
        // Float64 leaves the switch for the return at the end, which gives the function a return
        // value on every path.
        break;
    }
    return "float64";
}

std::size_t dtype_size(DType dtype)
{
    return visit_dtype(dtype, [](auto tag) { return sizeof(typename decltype(tag)::type); });
}

std::string shape_text(const Shape& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(shape[i]);
    }
    // The trailing comma marks a single axis: {5} prints as "(5,)", {2, 3} as "(2, 3)" and an
    // empty shape as "()".
    if (shape.size() == 1)
        text += ",";
    return text + ")";
}

// Returns the number of elements, 1 for a shape without axes and 0 once an extent is zero. Throws
// NdArrayError for too many axes, a negative extent or an overflow, so callers can multiply the
// result by the element size without checking again.
std::int64_t checked_element_count(const Shape& shape, DType dtype)
{
    if (shape.size() > static_cast<std::size_t>(NdArray::MAX_AXES)) {
        throw NdArrayError("NdArray: at most " + std::to_string(NdArray::MAX_AXES) + " axes, got shape " +
                           shape_text(shape));
    }
    std::int64_t count = 1;
    for (const std::int64_t extent : shape) {
        if (extent < 0)
            throw NdArrayError("NdArray: negative extent in shape " + shape_text(shape));
        if (__builtin_mul_overflow(count, extent, &count)) {
            throw NdArrayError("NdArray: shape " + shape_text(shape) + " is too large");
        }
    }
    // The byte size has to fit as well: 2^60 Float64 elements pass the count check, but their 2^63
    // bytes exceed a signed 64-bit integer.
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(count, static_cast<std::int64_t>(dtype_size(dtype)), &bytes)) {
        throw NdArrayError("NdArray: shape " + shape_text(shape) + " is too large");
    }
    return count;
}

namespace {

// Works from the last axis, whose stride is 1, towards the first: {2, 3, 4} gives {12, 4, 1}. A
// zero extent counts as 1, so the strides before it do not collapse to zero.
Shape row_major_strides(const Shape& shape)
{
    Shape strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i-- > 1;)
        strides[i - 1] = strides[i] * std::max<std::int64_t>(shape[i], 1);
    return strides;
}

// Float to integer without undefined behaviour: NaN -> 0, truncation toward zero, saturation at the range.
template <class To, class From>
To convert(From v)
{
    if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
        if (std::isnan(v))
            return To{0};
        // Comparing after truncation means -0.5 to an unsigned type becomes 0 and 300.7 to uint8
        // becomes 255. The range tests must come before the cast, which is undefined for values
        // the target cannot hold.
        const long double t = std::trunc(static_cast<long double>(v));
        if (t <= static_cast<long double>(std::numeric_limits<To>::lowest()))
            return std::numeric_limits<To>::lowest();
        if (t >= static_cast<long double>(std::numeric_limits<To>::max()))
            return std::numeric_limits<To>::max();
        return static_cast<To>(t);
    } else {
        // Integers narrow by wrapping rather than saturating: 300 as int16 becomes 44 as uint8.
        return static_cast<To>(v);
    }
}

} // namespace

NdArray::NdArray()
    : NdArray(make(DType::UInt8, Shape{0}, true))
{
}

// Checks nothing itself: callers pass one stride per axis and an offset that together stay inside
// the storage.
NdArray::NdArray(DType dtype, Shape shape, Shape strides, std::shared_ptr<std::byte[]> storage, std::int64_t offset)
    : dtype_(dtype)
    , shape_(std::move(shape))
    , strides_(std::move(strides))
    , storage_(std::move(storage))
    , offset_(offset)
{
}

NdArray NdArray::make(DType dtype, Shape shape, bool zeroed)
{
    const std::int64_t count = checked_element_count(shape, dtype);
    // One byte at least, so that an empty array still owns storage of its own.
    const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(count) * dtype_size(dtype));
    // make_shared value-initialises the bytes to zero, while plain new leaves them indeterminate.
    // Callers that ask for the second form must write every element before reading it.
    std::shared_ptr<std::byte[]> storage =
        zeroed ? std::make_shared<std::byte[]>(n) : std::shared_ptr<std::byte[]>(new std::byte[n]);
    // Computed before shape is moved into the constructor call, which leaves it unusable here.
    Shape strides = row_major_strides(shape);
    return NdArray(dtype, std::move(shape), std::move(strides), std::move(storage), 0);
}

NdArray NdArray::zeros(DType dtype, Shape shape)
{
    return make(dtype, std::move(shape), true);
}

NdArray NdArray::allocate(DType dtype, Shape shape)
{
    return make(dtype, std::move(shape), false);
}

// Wraps existing storage without copying, sharing its ownership. The capacity is in bytes and may
// exceed what the shape needs; null storage is refused even for an empty shape.
NdArray NdArray::adopt(DType dtype, Shape shape, std::shared_ptr<std::byte[]> storage, std::size_t capacity)
{
    const std::int64_t count = checked_element_count(shape, dtype);
    if (!storage || static_cast<std::size_t>(count) * dtype_size(dtype) > capacity) {
        throw NdArrayError("NdArray: storage too small for shape " + shape_text(shape));
    }
    Shape strides = row_major_strides(shape);
    return NdArray(dtype, std::move(shape), std::move(strides), std::move(storage), 0);
}

std::int64_t NdArray::size() const
{
    std::int64_t n = 1;
    for (const std::int64_t extent : shape_)
        n *= extent;
    return n;
}

// Compares each stride, last axis first, with the product of the extents after it. Axes of extent
// 1 are skipped because their stride is never stepped, so shape {1, 3} passes whatever its first
// stride is. Flipped axes longer than 1 fail, since their stride is negative.
bool NdArray::is_contiguous() const
{
    std::int64_t expected = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] == 0)
            return true;
        if (shape_[i] != 1 && strides_[i] != expected)
            return false;
        expected *= shape_[i];
    }
    return true;
}

int NdArray::checked_axis(int axis) const
{
    if (axis < 0 || axis >= ndim()) {
        throw NdArrayError("NdArray: axis " + std::to_string(axis) + " out of range for shape " + shape_text(shape_));
    }
    return axis;
}

// Needs exactly one index per axis. The result is relative to the view's first element and does
// not include offset_: with strides {12, 4, 1}, index {1, 2, 3} gives 12 + 8 + 3 = 23.
std::int64_t NdArray::element_offset(std::initializer_list<std::int64_t> index) const
{
    if (static_cast<int>(index.size()) != ndim()) {
        throw NdArrayError("NdArray: " + std::to_string(index.size()) + " indices for shape " + shape_text(shape_));
    }
    std::int64_t at = 0;
    int axis = 0;
    for (const std::int64_t i : index) {
        if (i < 0 || i >= shape_[axis]) {
            throw NdArrayError("NdArray: index " + std::to_string(i) + " out of range for axis " +
                               std::to_string(axis) + " of shape " + shape_text(shape_));
        }
        at += i * strides_[axis];
        ++axis;
    }
    return at;
}

void NdArray::throw_dtype_mismatch(DType wanted) const
{
    throw NdArrayError("NdArray: elements are " + std::string(dtype_name(dtype_)) + ", not " +
                       std::string(dtype_name(wanted)));
}

NdArray NdArray::index(std::int64_t i) const
{
    // Rejects an array without axes before shape_[0] is read.
    checked_axis(0);
    if (i < 0 || i >= shape_[0]) {
        throw NdArrayError("NdArray: index " + std::to_string(i) + " out of range for shape " + shape_text(shape_));
    }
    return NdArray(dtype_, Shape(shape_.begin() + 1, shape_.end()), Shape(strides_.begin() + 1, strides_.end()),
                   storage_, offset_ + i * strides_[0]);
}

NdArray NdArray::slice(int axis, std::int64_t start, std::int64_t stop) const
{
    checked_axis(axis);
    // The range is half-open, and start equal to stop is allowed and gives an axis of extent 0.
    if (start < 0 || stop < start || stop > shape_[axis]) {
        throw NdArrayError("NdArray: slice [" + std::to_string(start) + ", " + std::to_string(stop) +
                           ") out of range for axis " + std::to_string(axis) + " of shape " + shape_text(shape_));
    }
    Shape shape = shape_;
    shape[axis] = stop - start;
    return NdArray(dtype_, std::move(shape), strides_, storage_, offset_ + start * strides_[axis]);
}

NdArray NdArray::swap_axes(int a, int b) const
{
    checked_axis(a);
    checked_axis(b);
    NdArray view = *this;
    std::swap(view.shape_[a], view.shape_[b]);
    std::swap(view.strides_[a], view.strides_[b]);
    return view;
}

NdArray NdArray::permute(std::initializer_list<int> order) const
{
    return permute(std::vector<int>(order));
}

NdArray NdArray::permute(const std::vector<int>& order) const
{
    // Sorting and comparing with 0, 1, 2... catches a wrong length, a repeated axis and an
    // out-of-range axis in one test, before the order is used as indices.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(static_cast<std::size_t>(ndim()));
    std::iota(identity.begin(), identity.end(), 0);
    if (sorted != identity)
        throw NdArrayError("NdArray: not a permutation of the axes of " + shape_text(shape_));
    Shape shape;
    Shape strides;
    // Entry k of the order names the source axis that becomes axis k: {2, 0, 1} turns shape {2, 3,
    // 4} with strides {12, 4, 1} into {4, 2, 3} with {1, 12, 4}.
    for (const int axis : order) {
        shape.push_back(shape_[axis]);
        strides.push_back(strides_[axis]);
    }
    return NdArray(dtype_, std::move(shape), std::move(strides), storage_, offset_);
}

NdArray NdArray::flip(int axis) const
{
    checked_axis(axis);
    NdArray view = *this;
    // The view starts at the axis's last element and walks backwards: extent 4 and stride 1 move
    // the offset by 3 and make the stride -1. An empty axis has no last element, so its offset
    // stays put.
    if (shape_[axis] > 0)
        view.offset_ += (shape_[axis] - 1) * strides_[axis];
    view.strides_[axis] = -strides_[axis];
    return view;
}

NdArray NdArray::with_leading_axis() const
{
    if (ndim() >= MAX_AXES)
        throw NdArrayError("NdArray: cannot add an axis to shape " + shape_text(shape_));
    NdArray view = *this;
    view.shape_.insert(view.shape_.begin(), 1);
    view.strides_.insert(view.strides_.begin(), size() * 1);
    return view;
}

// Copies even when the array is already contiguous, so the result never shares storage with this
// one.
NdArray NdArray::contiguous() const
{
    return astype(dtype_);
}

NdArray NdArray::astype(DType dtype) const
{
    NdArray out = allocate(dtype, shape_);
    visit_dtype(dtype_, [&](auto from_tag) {
        using From = typename decltype(from_tag)::type;
        visit_dtype(dtype, [&](auto to_tag) {
            using To = typename decltype(to_tag)::type;
            const From* src = reinterpret_cast<const From*>(bytes());
            To* dst = out.data<To>();
            if constexpr (std::is_same_v<From, To>) {
                if (is_contiguous()) {
                    if (!empty())
                        std::memcpy(dst, src, nbytes());
                    return;
                }
            }
            // The output is filled in visiting order, one element per step, while src[at] follows
            // the view's strides.
            for_each_offset([&](std::int64_t at) { *dst++ = convert<To>(src[at]); });
        });
    });
    return out;
}

NdArray NdArray::stack(const std::vector<NdArray>& arrays)
{
    if (arrays.empty())
        throw NdArrayError("NdArray: nothing to stack");
    const NdArray& first = arrays.front();
    for (const NdArray& a : arrays) {
        if (a.dtype_ != first.dtype_ || a.shape_ != first.shape_) {
            throw NdArrayError("NdArray: cannot stack " + shape_text(a.shape_) + " " +
                               std::string(dtype_name(a.dtype_)) + " with " + shape_text(first.shape_) + " " +
                               std::string(dtype_name(first.dtype_)));
        }
    }
    Shape shape = first.shape_;
    shape.insert(shape.begin(), static_cast<std::int64_t>(arrays.size()));
    NdArray out = allocate(first.dtype_, std::move(shape));
    std::byte* dst = out.bytes();
    for (const NdArray& a : arrays) {
        // The copy below takes nbytes() as one run, so a view with gaps or reordered axes is
        // packed first.
        const NdArray part = a.is_contiguous() ? a : a.contiguous();
        if (!part.empty())
            std::memcpy(dst, part.bytes(), part.nbytes());
        dst += part.nbytes();
    }
    return out;
}

std::vector<double> NdArray::to_doubles() const
{
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(size()));
    visit_dtype(dtype_, [&](auto tag) {
        using T = typename decltype(tag)::type;
        for_each<T>([&](const T& v) { out.push_back(static_cast<double>(v)); });
    });
    return out;
}

// Compares in the element type and converts to double only at the end, where 64-bit integers
// beyond 2^53 may be rounded. One NaN anywhere makes both results NaN.
std::pair<double, double> NdArray::min_max() const
{
    if (empty())
        throw NdArrayError("NdArray: min and max of an empty array");
    return visit_dtype(dtype_, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* base = reinterpret_cast<const T*>(bytes());
        T lo = base[0];
        T hi = base[0];
        bool nan = false;
        for_each_offset([&](std::int64_t at) {
            const T v = base[at];
            if constexpr (std::is_floating_point_v<T>) {
                // Comparisons with NaN are false, so lo and hi alone would not reveal one that
                // comes after the first element.
                if (std::isnan(v))
                    nan = true;
            }
            if (v < lo)
                lo = v;
            if (hi < v)
                hi = v;
        });
        if (nan)
            return std::pair{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        return std::pair{static_cast<double>(lo), static_cast<double>(hi)};
    });
}

bool operator==(const NdArray& a, const NdArray& b)
{
    if (a.dtype_ != b.dtype_ || a.shape_ != b.shape_)
        return false;
    if (a.dtype_ == DType::Int64 || a.dtype_ == DType::UInt64) {
        // Doubles cannot hold every 64-bit integer: compare those bit for bit.
        const NdArray ca = a.contiguous();
        const NdArray cb = b.contiguous();
        return ca.empty() || std::memcmp(ca.bytes(), cb.bytes(), ca.nbytes()) == 0;
    }
    // Every remaining type fits a double exactly. Floating-point rules apply: 0.0 equals -0.0, and
    // an array holding a NaN is unequal even to itself.
    return a.to_doubles() == b.to_doubles();
}

} // namespace korvat::utils::radmoor
