#pragma once

// A small n-dimensional array whose element type is chosen at run time (it comes from the file being read).
//
// An NdArray is a view: a dtype, a shape, element strides and an offset into shared storage. The view
// operations (index, slice, swap_axes, permute, flip, with_leading_axis) share the storage of the array they
// come from; contiguous(), astype() and stack() copy. Up to MAX_AXES axes; a 0-d array holds one element.
// Copies of an NdArray share storage too (like a shared pointer): writing through one is seen by the other.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvat::utils::radmoor {

enum class DType { UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Float32, Float64 };

// The numpy-style name of an element type: "uint8", "int16", "float32", ...
std::string_view dtype_name(DType dtype);
// The size of one element in bytes.
std::size_t dtype_size(DType dtype);

template <class T>
constexpr DType dtype_of()
{
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return DType::UInt8;
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return DType::Int8;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return DType::UInt16;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return DType::Int16;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return DType::UInt32;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return DType::Int32;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return DType::UInt64;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return DType::Int64;
    else if constexpr (std::is_same_v<T, float>)
        return DType::Float32;
    else if constexpr (std::is_same_v<T, double>)
        return DType::Float64;
    else
        static_assert(sizeof(T) == 0, "not an NdArray element type");
}

// Calls f(std::type_identity<T>{}) with the C++ element type of `dtype` and returns its result.
template <class F>
decltype(auto) visit_dtype(DType dtype, F&& f)
{
    switch (dtype) {
    case DType::UInt8:
        return f(std::type_identity<std::uint8_t>{});
    case DType::Int8:
        return f(std::type_identity<std::int8_t>{});
    case DType::UInt16:
        return f(std::type_identity<std::uint16_t>{});
    case DType::Int16:
        return f(std::type_identity<std::int16_t>{});
    case DType::UInt32:
        return f(std::type_identity<std::uint32_t>{});
    case DType::Int32:
        return f(std::type_identity<std::int32_t>{});
    case DType::UInt64:
        return f(std::type_identity<std::uint64_t>{});
    case DType::Int64:
        return f(std::type_identity<std::int64_t>{});
    case DType::Float32:
        return f(std::type_identity<float>{});
    case DType::Float64:
        break;
    }
    return f(std::type_identity<double>{});
}

// A misuse of the array: wrong dtype, axis, index, shape or size.
class NdArrayError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

using Shape = std::vector<std::int64_t>;

// "(5, 6, 7)", "(512,)", "()": a shape as Python writes a tuple.
std::string shape_text(const Shape& shape);

// The number of elements of `shape`; throws NdArrayError for a negative extent, more than MAX_AXES axes, or a
// product (in elements or in bytes of `dtype`) that does not fit in int64.
std::int64_t checked_element_count(const Shape& shape, DType dtype);

class NdArray {
public:
    static constexpr int MAX_AXES = 4;

    // An empty one-axis uint8 array, shape (0,).
    NdArray();

    // A new array of zeros.
    static NdArray zeros(DType dtype, Shape shape);
    // A new array whose contents are left uninitialised (for decoders that fill every element).
    static NdArray allocate(DType dtype, Shape shape);
    // A new contiguous array holding a copy of `values` (row-major); the count must match the shape.
    template <class T>
    static NdArray from_values(Shape shape, const std::vector<T>& values)
    {
        NdArray a = allocate(dtype_of<T>(), std::move(shape));
        if (static_cast<std::int64_t>(values.size()) != a.size()) {
            throw NdArrayError("NdArray: " + std::to_string(values.size()) + " values for shape " +
                               shape_text(a.shape()));
        }
        std::copy(values.begin(), values.end(), a.data<T>());
        return a;
    }
    // A 0-d array holding one value.
    template <class T>
    static NdArray scalar(T value)
    {
        return from_values<T>({}, std::vector<T>{value});
    }
    // A contiguous array over `storage`, which the array keeps alive; `capacity` (bytes) must cover the shape.
    static NdArray adopt(DType dtype, Shape shape, std::shared_ptr<std::byte[]> storage, std::size_t capacity);

    DType dtype() const { return dtype_; }
    int ndim() const { return static_cast<int>(shape_.size()); }
    const Shape& shape() const { return shape_; }
    std::int64_t shape(int axis) const { return shape_.at(checked_axis(axis)); }
    // Element strides (not bytes); negative along a flipped axis.
    const Shape& strides() const { return strides_; }
    std::int64_t size() const;
    std::size_t itemsize() const { return dtype_size(dtype_); }
    std::size_t nbytes() const { return static_cast<std::size_t>(size()) * itemsize(); }
    bool empty() const { return size() == 0; }
    // True when the elements lie in row-major order without gaps, so data() covers them all.
    bool is_contiguous() const;
    bool shares_storage(const NdArray& other) const { return storage_ == other.storage_; }

    // The first element's address. Only the elements this view reaches may be used through it.
    std::byte* bytes() { return storage_.get() + offset_ * static_cast<std::int64_t>(itemsize()); }
    const std::byte* bytes() const { return storage_.get() + offset_ * static_cast<std::int64_t>(itemsize()); }
    template <class T>
    T* data()
    {
        check_dtype<T>();
        return reinterpret_cast<T*>(bytes());
    }
    template <class T>
    const T* data() const
    {
        check_dtype<T>();
        return reinterpret_cast<const T*>(bytes());
    }

    // Typed element access with one index per axis; throws NdArrayError for a wrong dtype or index.
    template <class T, class... I>
    T& at(I... index)
    {
        check_dtype<T>();
        return reinterpret_cast<T*>(bytes())[element_offset({static_cast<std::int64_t>(index)...})];
    }
    template <class T, class... I>
    const T& at(I... index) const
    {
        check_dtype<T>();
        return reinterpret_cast<const T*>(bytes())[element_offset({static_cast<std::int64_t>(index)...})];
    }
    // Any element as a double, whatever the dtype.
    template <class... I>
    double value(I... index) const
    {
        const std::int64_t at = element_offset({static_cast<std::int64_t>(index)...});
        return visit_dtype(dtype_, [&](auto tag) {
            using T = typename decltype(tag)::type;
            return static_cast<double>(reinterpret_cast<const T*>(bytes())[at]);
        });
    }

    // Views sharing this array's storage.
    NdArray index(std::int64_t i) const; // element i along axis 0 (one axis fewer)
    NdArray slice(int axis, std::int64_t start, std::int64_t stop) const; // [start, stop) along `axis`
    NdArray swap_axes(int a, int b) const;
    NdArray permute(std::initializer_list<int> order) const; // numpy's transpose(order)
    NdArray permute(const std::vector<int>& order) const;
    NdArray flip(int axis) const; // reverses `axis` (negative stride)
    NdArray with_leading_axis() const; // shape (1, ...)

    // Copies.
    NdArray contiguous() const; // always a new row-major array
    // A new array of `dtype`. Float to integer truncates toward zero and saturates at the type's range; NaN
    // becomes 0 (a plain cast would be undefined).
    NdArray astype(DType dtype) const;
    // Stacks arrays of one shape and dtype along a new first axis; throws NdArrayError otherwise or when empty.
    static NdArray stack(const std::vector<NdArray>& arrays);

    // Visits every element in row-major order as f(const T&); T must be this array's element type.
    template <class T, class F>
    void for_each(F&& f) const
    {
        check_dtype<T>();
        const T* base = reinterpret_cast<const T*>(bytes());
        for_each_offset([&](std::int64_t at) { f(base[at]); });
    }
    // Visits every element's offset (in elements, from bytes()) in row-major order.
    template <class F>
    void for_each_offset(F&& f) const
    {
        std::array<std::int64_t, MAX_AXES> n{1, 1, 1, 1};
        std::array<std::int64_t, MAX_AXES> s{0, 0, 0, 0};
        const int pad = MAX_AXES - ndim();
        for (int axis = 0; axis < ndim(); ++axis) {
            n[pad + axis] = shape_[axis];
            s[pad + axis] = strides_[axis];
        }
        for (std::int64_t i0 = 0; i0 < n[0]; ++i0) {
            for (std::int64_t i1 = 0; i1 < n[1]; ++i1) {
                for (std::int64_t i2 = 0; i2 < n[2]; ++i2) {
                    std::int64_t at = i0 * s[0] + i1 * s[1] + i2 * s[2];
                    for (std::int64_t i3 = 0; i3 < n[3]; ++i3, at += s[3]) {
                        f(at);
                    }
                }
            }
        }
    }
    // All elements as doubles, row-major.
    std::vector<double> to_doubles() const;

    // The smallest and largest element as doubles. A NaN anywhere makes both NaN. Throws NdArrayError when empty.
    std::pair<double, double> min_max() const;

    // Same dtype, shape and element values (NaN never equals NaN), whatever the strides.
    friend bool operator==(const NdArray& a, const NdArray& b);

private:
    NdArray(DType dtype, Shape shape, Shape strides, std::shared_ptr<std::byte[]> storage, std::int64_t offset);
    static NdArray make(DType dtype, Shape shape, bool zeroed);
    int checked_axis(int axis) const;
    std::int64_t element_offset(std::initializer_list<std::int64_t> index) const;
    template <class T>
    void check_dtype() const
    {
        if (dtype_of<T>() != dtype_)
            throw_dtype_mismatch(dtype_of<T>());
    }
    [[noreturn]] void throw_dtype_mismatch(DType wanted) const;

    DType dtype_ = DType::UInt8;
    Shape shape_;
    Shape strides_;
    std::shared_ptr<std::byte[]> storage_;
    std::int64_t offset_ = 0;
};

} // namespace korvat::utils::radmoor
