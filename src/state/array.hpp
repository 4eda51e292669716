// Column-major, 1-based arrays for the model's tables.
//
// `Array<T, R>` stores its values contiguously with the first index fastest and is indexed
// a(i, j, ...) with every index starting at 1 unless a dimension was given an explicit lower
// bound, so `elnode`(j, ie), `zcor`(k, i) and `cycle_next`(3, 4, 3:4) read as the tables are
// documented. A checked build (KORVEL_CHECKED) tests every index against its bounds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvel {

// One dimension of an array: the index range lo..hi (hi < lo means empty).
struct Dim {
  std::int64_t lo = 1;
  std::int64_t hi = 0;
  Dim() = default;
  Dim(std::int64_t n) : lo(1), hi(n) {}  // NOLINT: 1..n is the usual case
  Dim(std::int64_t l, std::int64_t h) : lo(l), hi(h) {}
  std::int64_t extent() const { return hi >= lo ? hi - lo + 1 : 0; }
};

[[noreturn]] inline void array_bounds_fault(int dim, std::int64_t idx, std::int64_t lo,
                                            std::int64_t hi) {
  std::fprintf(stderr, "array index out of bounds: dimension %d, index %lld, bounds %lld:%lld\n",
               dim + 1, static_cast<long long>(idx), static_cast<long long>(lo),
               static_cast<long long>(hi));
  std::fflush(stderr);
  std::abort();
}

template <class T, int R>
class Array {
  static_assert(R >= 1 && R <= 6, "Array rank must be 1 to 6");

 public:
  using value_type = T;

  Array() { lo_.fill(1); ext_.fill(0); stride_.fill(0); }

  template <class... D>
  explicit Array(D... dims) { resize(dims...); }

  // Sets the shape and value-initialises every element (old contents are discarded).
  template <class... D>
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
    data_.assign(static_cast<std::size_t>(n), T{});
    offset0_ = 0;
    for (int k = 0; k < R; ++k) offset0_ += lo_[k] * stride_[k];
  }

  void clear() { *this = Array(); }
  void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

  template <class... I>
  T& operator()(I... idx) { return data_[offset(idx...)]; }
  template <class... I>
  const T& operator()(I... idx) const { return data_[offset(idx...)]; }

  std::int64_t lbound(int dim) const { return lo_[dim - 1]; }
  std::int64_t ubound(int dim) const { return lo_[dim - 1] + ext_[dim - 1] - 1; }
  std::int64_t extent(int dim) const { return ext_[dim - 1]; }
  std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
  bool empty() const { return data_.empty(); }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::vector<T>& storage() { return data_; }
  const std::vector<T>& storage() const { return data_; }

  // Pointer to the element at the given indices: the start of a contiguous column when the
  // trailing indices are fixed and the leading ones are at their lower bounds.
  template <class... I>
  T* ptr(I... idx) { return data_.data() + offset(idx...); }
  template <class... I>
  const T* ptr(I... idx) const { return data_.data() + offset(idx...); }

 private:
  template <class... I>
  std::int64_t offset(I... idx) const {
    static_assert(sizeof...(I) == R, "wrong number of indices");
    const std::array<std::int64_t, R> ix{static_cast<std::int64_t>(idx)...};
    std::int64_t off = -offset0_;
    for (int k = 0; k < R; ++k) {
#ifdef KORVEL_CHECKED
      if (ix[k] < lo_[k] || ix[k] >= lo_[k] + ext_[k])
        array_bounds_fault(k, ix[k], lo_[k], lo_[k] + ext_[k] - 1);
#endif
      off += ix[k] * stride_[k];
    }
    return off;
  }

  std::vector<T> data_;
  std::array<std::int64_t, R> lo_{};
  std::array<std::int64_t, R> ext_{};
  std::array<std::int64_t, R> stride_{};
  std::int64_t offset0_ = 0;
};

template <class T> using Array1 = Array<T, 1>;
template <class T> using Array2 = Array<T, 2>;
template <class T> using Array3 = Array<T, 3>;

}  // namespace korvel
