// The array template: column-major layout with lower bounds, copies and moves that keep their
// own storage, integer-only indices, and (checked build) the bounds and storage checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "state/array.hpp"

namespace {

using korvel::Array;
using korvel::Array1;
using korvel::Array2;
using korvel::Array3;
using korvel::Dim;

// Only integers index an array or give its extents.
template <class A, class... I>
concept Indexable = requires(A a, I... i) { a(i...); };
// The array is const here, unlike in Indexable, so this also demands that ptr can be called on a
// read-only array.
template <class A, class... I>
concept Pointable = requires(const A a, I... i) { a.ptr(i...); };
template <class A, class... D>
concept Shapeable = requires(A a, D... d) { a.resize(d...); };
static_assert(Indexable<Array1<int>, int>);
static_assert(Indexable<Array2<int>, std::size_t, short>);
static_assert(Indexable<Array1<int>, std::int64_t>);
static_assert(!Indexable<Array1<int>, double>);
// One non-integer index is enough to reject the whole call.
static_assert(!Indexable<Array2<int>, int, float>);
// bool is an integral type in C++, so a plain integral constraint would accept it; it has to be
// excluded separately.
static_assert(!Indexable<Array1<int>, bool>);
static_assert(!Indexable<Array2<int>, int>);  // one index per dimension
static_assert(Pointable<Array1<int>, int>);
static_assert(!Pointable<Array1<int>, double>);
static_assert(Shapeable<Array2<int>, Dim, long>);
static_assert(!Shapeable<Array1<int>, double>);

TEST(Array, ColumnMajorWithLowerBounds) {
  // A plain extent n gives bounds 1:n, while Dim takes both inclusive bounds, so the extents are
  // 4, 5 and 4.
  Array3<double> a(Dim(0, 3), 5, Dim(-2, 1));
  EXPECT_EQ(a.size(), 4 * 5 * 4);
  EXPECT_EQ(a.lbound(1), 0);
  EXPECT_EQ(a.ubound(1), 3);
  EXPECT_EQ(a.lbound(2), 1);
  EXPECT_EQ(a.ubound(3), 1);
  EXPECT_EQ(a.extent(3), 4);
  for (int k = -2; k <= 1; ++k)
    for (int j = 1; j <= 5; ++j)
      for (int i = 0; i <= 3; ++i) a(i, j, k) = 100.0 * i + 10.0 * j + k;
  for (int k = -2; k <= 1; ++k)
    for (int j = 1; j <= 5; ++j)
      for (int i = 0; i <= 3; ++i) {
        // The first index runs fastest: the strides are 1, 4 and 4 * 5 = 20, each applied to the
        // index less its lower bound. For (3, 5, 1) this gives 3 + 16 + 60 = 79, the last of the
        // 80 elements.
        const std::size_t at = static_cast<std::size_t>(i + 4 * (j - 1) + 20 * (k + 2));
        // Each index triple has its own value, so an element stored at the wrong offset cannot
        // pass by coincidence.
        ASSERT_EQ(a.storage()[at], 100.0 * i + 10.0 * j + k) << i << " " << j << " " << k;
        ASSERT_EQ(a.ptr(i, j, k), a.data() + at);
      }
  const Array3<double>& c = a;
  EXPECT_EQ(c(3, 5, 1), 351.0);
  EXPECT_EQ(*c.ptr(0, 2, -2), 20.0 - 2.0);
}

TEST(Array, ResizeValueInitialises) {
  Array2<int> a(3, 2);
  // A nonzero fill makes any element that survives the resize visible, as the check below expects
  // zeros.
  a.fill(7);
  a.resize(Dim(0, 1), 4);
  EXPECT_EQ(a.size(), 8);
  for (int j = 1; j <= 4; ++j)
    for (int i = 0; i <= 1; ++i) EXPECT_EQ(a(i, j), 0);
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.extent(1), 0);
  Array1<int> none(0);
  EXPECT_TRUE(none.empty());
}

TEST(Array, CopiesAndMovesKeepTheirOwnElements) {
  Array2<int> a(Dim(0, 2), Dim(5, 6));
  for (int j = 5; j <= 6; ++j)
    for (int i = 0; i <= 2; ++i) a(i, j) = 10 * i + j;
  Array2<int> b(a);
  // Writing to the source after the copy shows whether the two share elements: b must still hold
  // 10 * 1 + 5 = 15.
  a(1, 5) = -1;
  EXPECT_EQ(b(1, 5), 15);
  EXPECT_NE(b.data(), a.data());
  Array2<int> c;
  c = b;
  b(2, 6) = -2;
  EXPECT_EQ(c(2, 6), 26);

  // Taken before the move, so that the comparison below shows the buffer was handed over and not
  // copied.
  const int* where = c.data();
  Array2<int> d(std::move(c));
  EXPECT_EQ(d.data(), where);
  EXPECT_EQ(d(0, 6), 6);
  EXPECT_TRUE(c.empty());  // NOLINT: the moved-from array is empty and reusable
  EXPECT_EQ(c.extent(1), 0);
  c.resize(1, 1);
  c(1, 1) = 3;
  Array2<int> e;
  e = std::move(d);
  EXPECT_EQ(e(2, 5), 25);
  EXPECT_EQ(e.lbound(1), 0);
  EXPECT_TRUE(d.empty());  // NOLINT
  e = e;  // self-assignment keeps the elements
  EXPECT_EQ(e(2, 6), 26);

  // Same-sized copies into the storage keep the array valid.
  Array1<double> f(Dim(-1, 1));
  const std::vector<double> v{1.0, 2.0, 3.0};
  // Three values match the three elements of bounds -1:1, so the shape still fits and f(-1) is the
  // first value.
  f.storage().assign(v.begin(), v.end());
  EXPECT_EQ(f(-1), 1.0);
  EXPECT_EQ(f(1), 3.0);
}

// A bounds fault: the array, the indices and the message that names them.
struct BoundsCase {
  std::string name;
  // A plain function pointer accepts only lambdas without captures, so each case builds its own
  // array.
  void (*access)();
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BoundsCase.
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

// Each bad index lies one step outside its bounds and the other indices are valid, so the
// dimension named is unambiguous. In rank3_middle the offset would be 2 * 6 = 12 of 36 elements,
// which a check against the total size alone would miss.
const BoundsCase kBounds[] = {
    {"rank1_above", [] { Array1<int> a(4); a(5) = 1; }, "dimension 1, index 5, bounds 1:4"},
    {"rank1_zero", [] { Array1<int> a(4); a(0) = 1; }, "dimension 1, index 0, bounds 1:4"},
    {"lower_bound_below", [] { Array1<int> a(Dim(0, 4)); a(-1) = 1; },
     "dimension 1, index -1, bounds 0:4"},
    {"lower_bound_above", [] { Array2<int> a(3, Dim(-2, 2)); a(1, 3) = 1; },
     "dimension 2, index 3, bounds -2:2"},
    {"rank3_middle", [] { Array3<int> a(2, 6, 3); a(1, 7, 1) = 1; },
     "dimension 2, index 7, bounds 1:6"},
    {"rank3_last", [] { const Array3<double> a(2, 2, Dim(0, 1)); (void)a(2, 2, 2); },
     "dimension 3, index 2, bounds 0:1"},
    {"pointer", [] { Array2<int> a(Dim(0, 3), 2); (void)a.ptr(4, 1); },
     "dimension 1, index 4, bounds 0:3"},
    {"empty", [] { Array1<int> a; (void)a(1); }, "dimension 1, index 1, bounds 1:0"},
};

class ArrayBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(ArrayBounds, CheckedBuildStopsNamingDimensionIndexAndBounds) {
#ifdef KORVEL_CHECKED
  // This style runs the test binary again for the child process instead of continuing from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is matched as a regular expression anywhere in the child's error output, so
  // special characters in a message would need escaping.
  EXPECT_DEATH(GetParam().access(), "array index out of bounds: " + GetParam().message);
#else
  GTEST_SKIP() << "bounds are checked in the checked build only";
#endif
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, ArrayBounds, ::testing::ValuesIn(kBounds),
                         [](const ::testing::TestParamInfo<BoundsCase>& p) { return p.param.name; });

TEST(ArrayStorage, CheckedBuildStopsWhenTheStorageIsReplaced) {
#ifdef KORVEL_CHECKED
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Index (1, 1) is within bounds, so only the storage check can stop here: 100 elements against 2
  // * 3 = 6.
  EXPECT_DEATH(
      {
        Array2<int> a(2, 3);
        a.storage() = Array2<int>::Storage(100, 1);
        (void)a(1, 1);
      },
      "array storage replaced behind the array: 100 elements, shaped for 6");
  // The element count is unchanged, so comparing sizes cannot reveal this replacement; the check
  // has to notice the different buffer.
  EXPECT_DEATH(
      {
        Array1<int> a(3);
        a.storage() = Array1<int>::Storage(3, 1);  // a new buffer of the same size
        (void)a(2);
      },
      "array storage replaced behind the array: 3 elements, shaped for 3");
#else
  GTEST_SKIP() << "the storage is checked in the checked build only";
#endif
}

}  // namespace
