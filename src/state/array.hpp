// Column-major, 1-based arrays for the model's tables.
//
// `Array<T, R>` stores its values contiguously with the first index fastest and is indexed
// a(i, j, ...) with every index starting at 1 unless a dimension was given an explicit lower
// bound, so `elnode`(j, ie), `zcor`(k, i) and `cycle_next`(3, 4, 3:4) read as the tables are
// documented. Indices are integers (a(1.5) does not compile).
//
// Element access costs what raw indexing costs: the lower bounds are folded into a base
// pointer and the first dimension has stride 1, so a(i, j) is base[i + stride2 * j]. A checked
// build (KORVEL_CHECKED) tests every index against its bounds, and that the storage still is
// the one the array was shaped for.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel {

// The allocator of the arrays' storage: calloc, so that value-initialising numbers and pointers
// writes nothing (the C library hands out memory it knows to be zero, fresh pages for large
// blocks, without clearing it again). A large table then costs no time until a phase touches
// it, and pages that no phase touches are never mapped.
// The number of blocks the arrays' allocator has handed out (it bypasses operator new, so
// that a count of heap allocations must add this one).
inline long zeroed_allocations = 0;

template <class T>
struct ZeroedAllocator {
  using value_type = T;

  ZeroedAllocator() noexcept = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    ++zeroed_allocations;
    if (void* p = std::calloc(n != 0 ? n : 1, sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // Value-initialising a number or pointer in zeroed memory changes nothing.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    if constexpr (!(std::is_arithmetic_v<U> || std::is_pointer_v<U>)) ::new (static_cast<void*>(p)) U();
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

// One dimension of an array: the index range lo..hi (hi < lo means empty).
struct Dim {
  std::int64_t lo = 1;
  std::int64_t hi = 0;
  Dim() = default;
  Dim(std::int64_t n) : lo(1), hi(n) {}  // NOLINT: 1..n is the usual case
  Dim(std::int64_t l, std::int64_t h) : lo(l), hi(h) {}
  std::int64_t extent() const { return hi >= lo ? hi - lo + 1 : 0; }
};

// An index or extent: any integer type except bool.
template <class I>
concept ArrayIndex = std::is_integral_v<I> && !std::is_same_v<std::remove_cv_t<I>, bool>;
template <class D>
concept ArrayDim = ArrayIndex<D> || std::is_same_v<std::remove_cv_t<D>, Dim>;

[[noreturn]] inline void array_bounds_fault(int dim, std::int64_t idx, std::int64_t lo,
                                            std::int64_t hi) {
  std::fprintf(stderr, "array index out of bounds: dimension %d, index %lld, bounds %lld:%lld\n",
               dim + 1, static_cast<long long>(idx), static_cast<long long>(lo),
               static_cast<long long>(hi));
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] inline void array_storage_fault(long long size, long long expected) {
  std::fprintf(stderr,
               "array storage replaced behind the array: %lld elements, shaped for %lld\n", size,
               expected);
  std::fflush(stderr);
  std::abort();
}

template <class T, int R>
class Array {
  static_assert(R >= 1 && R <= 6, "Array rank must be 1 to 6");

 public:
  using value_type = T;

  Array() { reset_shape(); }

  template <ArrayDim... D>
  explicit Array(D... dims) { resize(dims...); }

  Array(const Array& o) : data_(o.data_), lo_(o.lo_), ext_(o.ext_), stride_(o.stride_),
                          offset0_(o.offset0_) { rebind(); }
  Array(Array&& o) noexcept : data_(std::move(o.data_)), lo_(o.lo_), ext_(o.ext_),
                              stride_(o.stride_), offset0_(o.offset0_) {
    rebind();
    o.data_.clear();
    o.reset_shape();
  }
  Array& operator=(const Array& o) {
    if (this != &o) {
      data_ = o.data_;
      copy_shape(o);
    }
    return *this;
  }
  Array& operator=(Array&& o) noexcept {
    if (this != &o) {
      data_ = std::move(o.data_);
      copy_shape(o);
      o.data_.clear();
      o.reset_shape();
    }
    return *this;
  }
  ~Array() = default;

  // Sets the shape and value-initialises every element (old contents are discarded).
  template <ArrayDim... D>
  void resize(D... dims) {
    static_assert(sizeof...(D) == R, "resize needs one Dim per dimension");
    const std::array<Dim, R> d{Dim(dims)...};
    std::int64_t n = 1;
    for (int k = 0; k < R; ++k) {
      lo_[k] = d[k].lo;
      ext_[k] = d[k].extent();
      stride_[k] = n;
      n *= ext_[k];
    }
    // Fresh zeroed storage, value-initialised element by element (for numbers: nothing to do).
    Storage fresh;
    fresh.resize(static_cast<std::size_t>(n));
    data_.swap(fresh);
    offset0_ = 0;
    for (int k = 0; k < R; ++k) offset0_ += lo_[k] * stride_[k];
    rebind();
  }

  void clear() { *this = Array(); }
  void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

  template <class... I>
    requires(sizeof...(I) == R && (ArrayIndex<I> && ...))
  T& operator()(I... idx) {
    check(idx...);
    return base_[offset(idx...)];
  }
  template <class... I>
    requires(sizeof...(I) == R && (ArrayIndex<I> && ...))
  const T& operator()(I... idx) const {
    check(idx...);
    return base_[offset(idx...)];
  }

  std::int64_t lbound(int dim) const { return lo_[dim - 1]; }
  std::int64_t ubound(int dim) const { return lo_[dim - 1] + ext_[dim - 1] - 1; }
  std::int64_t extent(int dim) const { return ext_[dim - 1]; }
  std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
  bool empty() const { return data_.empty(); }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  // The elements in storage order. Their values may be changed, but not their number: the
  // array keeps its shape and its base pointer (the checked build stops on the next access
  // when the storage was replaced).
  using Storage = std::vector<T, ZeroedAllocator<T>>;
  Storage& storage() { return data_; }
  const Storage& storage() const { return data_; }

  // Pointer to the element at the given indices: the start of a contiguous column when the
  // trailing indices are fixed and the leading ones are at their lower bounds.
  template <class... I>
    requires(sizeof...(I) == R && (ArrayIndex<I> && ...))
  T* ptr(I... idx) {
    check(idx...);
    return base_ + offset(idx...);
  }
  template <class... I>
    requires(sizeof...(I) == R && (ArrayIndex<I> && ...))
  const T* ptr(I... idx) const {
    check(idx...);
    return base_ + offset(idx...);
  }

 private:
  // Offset from the base pointer: the first index has stride 1.
  template <class... I>
  std::int64_t offset(I... idx) const {
    static_assert(sizeof...(I) == R, "wrong number of indices");
    const std::array<std::int64_t, R> ix{static_cast<std::int64_t>(idx)...};
    std::int64_t off = ix[0];
    for (int k = 1; k < R; ++k) off += ix[k] * stride_[k];
    return off;
  }

  template <class... I>
  void check([[maybe_unused]] I... idx) const {
#ifdef KORVEL_CHECKED
    static_assert(sizeof...(I) == R, "wrong number of indices");
    const std::array<std::int64_t, R> ix{static_cast<std::int64_t>(idx)...};
    for (int k = 0; k < R; ++k)
      if (ix[k] < lo_[k] || ix[k] >= lo_[k] + ext_[k])
        array_bounds_fault(k, ix[k], lo_[k], lo_[k] + ext_[k] - 1);
    std::int64_t n = 1;
    for (int k = 0; k < R; ++k) n *= ext_[k];
    if (static_cast<std::int64_t>(data_.size()) != n || base_ != base_of_storage())
      array_storage_fault(static_cast<long long>(data_.size()), static_cast<long long>(n));
#endif
  }

  T* base_of_storage() const {
    return data_.empty() ? nullptr : const_cast<T*>(data_.data()) - offset0_;
  }
  void rebind() { base_ = base_of_storage(); }
  void reset_shape() {
    lo_.fill(1);
    ext_.fill(0);
    stride_.fill(0);
    offset0_ = 0;
    base_ = nullptr;
  }
  void copy_shape(const Array& o) {
    lo_ = o.lo_;
    ext_ = o.ext_;
    stride_ = o.stride_;
    offset0_ = o.offset0_;
    rebind();
  }

  Storage data_;
  T* base_ = nullptr;  // data_.data() moved back by the offset of the lower bounds
  std::array<std::int64_t, R> lo_{};
  std::array<std::int64_t, R> ext_{};
  std::array<std::int64_t, R> stride_{};
  std::int64_t offset0_ = 0;
};

template <class T> using Array1 = Array<T, 1>;
template <class T> using Array2 = Array<T, 2>;
template <class T> using Array3 = Array<T, 3>;

}  // namespace korvel
