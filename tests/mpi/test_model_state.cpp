// korvel-nprocs: 1 2 3
// The model state after its allocation and first fills, on generated grids: every array of
// the allocation table with its element type, extents and lower bounds, value-initialised
// even over old contents, and the first values of the fill phase.
#include <gtest/gtest.h>
#include <mpi.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/hgrid.hpp"
#include "init/init_phases.hpp"
#include "runtime/parallel.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
namespace fx = korvel::fixtures;
using korvel::test::Dims;
using korvel::test::Elem;
using korvel::test::elem_of;
using korvel::test::for_each_state_array;

namespace {

// One grid and size choice for both tests. SetUp copies kind and open_sides into the grid spec and
// nvrt and ntracers into the global settings. open_sides is a mask of side flags such as west |
// east, and 0 leaves the grid without open boundary nodes.
struct StateCase {
  std::string name;
  fx::ElemKind kind;
  unsigned open_sides;
  int nvrt, ntracers;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StateCase.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// A null request is an implementation-defined handle that need not be zero, and MPI_Status has no
// operator==, so both need their own branch.
template <class T>
bool is_zero(const T& x) {
  if constexpr (std::is_same_v<T, MPI_Request>) {
    return x == MPI_REQUEST_NULL;
  } else if constexpr (std::is_same_v<T, MPI_Status>) {
    // The standard names only these three public fields; the others differ between MPI libraries.
    return x.MPI_SOURCE == 0 && x.MPI_TAG == 0 && x.MPI_ERROR == 0;
  } else {
    return x == T{};
  }
}

template <class T, int R>
constexpr int rank_of(const Array<T, R>&) {
  return R;
}

// Compares exactly, without a tolerance. An array with empty storage passes, so this says nothing
// about size.
template <class A, class T>
bool all_equal(const A& a, T v) {
  for (const auto& x : a.storage())
    if (x != v) return false;
  return true;
}

class ModelState : public ::testing::TestWithParam<StateCase> {
 protected:
  void SetUp() override {
    const StateCase& c = GetParam();
    fx::GridSpec spec;
    spec.nx = 9;
    spec.ny = 6;
    spec.kind = c.kind;
    spec.open_sides = c.open_sides;
    const fx::Grid grid = fx::make_grid(spec);
    dir_.emplace(korvel::test::all_processes);
    // One process writes the file, and the barrier keeps the others from reaching aquire_hgrid
    // before it is complete.
    if (par.myrank == 0) korvel::test::write_file("hgrid.gr3", fx::hgrid_text(grid));
    parallel_barrier();
    // Taken before the first change to param, because TearDown hands this copy to
    // reset_model_state.
    saved_ = param;
    param.ics = 1;
    param.ntracers = c.ntracers;
    // FirstValues expects this same number in every element of air_pressure.
    param.prmsl_ref = 101325.0;
    vgrid.nvrt = c.nvrt;
    dom.release();
    // The element-to-process map is stored in dom, so it is set after dom.release() and before
    // aquire_hgrid.
    dom.iegrpv = korvel::test::stripe_map(korvel::test::to_simple_mesh(grid), par.nproc);
    aquire_hgrid(true);
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
    dir_.reset();
  }

 private:
  Settings saved_;
  std::optional<korvel::test::TempDir> dir_;
};

// Every array of the table has its type and extents and reads zero (null requests), also when
// the arrays held other values before the allocation.
TEST_P(ModelState, ShapesOfTheAllocationTable) {
  init_allocate_state();
  for_each_state_array([](const char*, auto& a, Elem, Dims) {
    using T = typename std::remove_reference_t<decltype(a)>::value_type;
    // Puts a nonzero value in every arithmetic array, so the second allocation has to clear old
    // contents. Requests and statuses are left alone.
    if constexpr (std::is_arithmetic_v<T>) a.fill(T(7));
  });
  init_allocate_state();
  int rows = 0;
  for_each_state_array([&](const char* name, const auto& a, Elem type, Dims dims) {
    using A = std::remove_cvref_t<decltype(a)>;
    using T = typename A::value_type;
    SCOPED_TRACE(name);
    ++rows;
    EXPECT_EQ(elem_of<T>(), type);
    // ASSERT returns from the lambda only, so a wrong rank skips this array before lbound and
    // extent are asked for a dimension it lacks, and the walk goes on.
    ASSERT_EQ(static_cast<std::size_t>(rank_of(a)), dims.size());
    int k = 1;
    for (const Dim& d : dims) {
      EXPECT_EQ(a.lbound(k), d.lo) << "dimension " << k;
      EXPECT_EQ(a.extent(k), d.extent()) << "dimension " << k;
      ++k;
    }
    // Gathers one flag, so a bad array gives one failure instead of one per element.
    bool zero = true;
    for (const auto& x : a.storage()) zero = zero && is_zero(x);
    EXPECT_TRUE(zero) << "not value-initialised";
  });
  // Catches rows lost from or added to the table; a deliberate change to the table must change
  // this count too.
  EXPECT_EQ(rows, 146);
  EXPECT_EQ(grd.nope_global > 0, GetParam().open_sides != 0u);

  // The mixed grid with open boundaries has a second ghost tier on three processes.
  int extra = dom.nea2 - dom.nea, any = 0;
  // A single process may have no second-tier elements, so the maximum over all is tested. The call
  // is collective and must stay outside the condition below.
  MPI_Allreduce(&extra, &any, 1, MPI_INT, MPI_MAX, par.comm);
  if (par.nproc == 3 && GetParam().kind == fx::ElemKind::mixed) {
    EXPECT_GT(any, 0);
  }
}

// The fills of the first-value phase, over arrays that held other values.
TEST_P(ModelState, FirstValues) {
  init_allocate_state();
  for_each_state_array([](const char*, auto& a, Elem, Dims) {
    using T = typename std::remove_reference_t<decltype(a)>::value_type;
    if constexpr (std::is_arithmetic_v<T>) a.fill(T(7));
  });
  // These scalars are not reached by the array walk, so they get their old values by hand.
  fld.valid_tmin = fld.valid_tmax = fld.valid_smin = fld.valid_smax = 7.0;
  air.sflux_th_flux1 = air.sflux_th_flux2 = 7.0;
  init_fill_state();

  EXPECT_EQ(fld.valid_tmin, -5.0);
  EXPECT_EQ(fld.valid_tmax, 40.0);
  EXPECT_EQ(fld.valid_smin, 0.0);
  EXPECT_EQ(fld.valid_smax, 42.0);
  EXPECT_EQ(air.sflux_th_flux1, 0.0);
  EXPECT_EQ(air.sflux_th_flux2, 0.0);
  EXPECT_TRUE(all_equal(air.air_pressure, 101325.0));
  // The list holds pointers, which avoids copying the arrays.
  for (const auto* a : {&obc.u_bc_node, &obc.v_bc_node}) EXPECT_TRUE(all_equal(*a, -99.0));
  for (const auto* a : {&obc.u_bc_side, &obc.v_bc_side}) EXPECT_TRUE(all_equal(*a, -99.0));
  EXPECT_TRUE(all_equal(obc.flather_eta_mean, -99.0));
  // Compares bit patterns, so even a neighbouring double such as a differently rounded constant
  // fails. ASSERT stops at the first bad element.
  for (double x : maxima.elev_max.storage())
    ASSERT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(-9.999999790214768e33));
  EXPECT_TRUE(all_equal(maxima.dahv_max, -1.0));
  EXPECT_TRUE(all_equal(maxima.dahv_max_uv, 0.0));
  // The third dimension must reach nea2, the count that includes the second ghost tier; the value
  // check alone would not notice a short array.
  EXPECT_EQ(fld.tr_el.extent(3), dom.nea2);
  EXPECT_TRUE(all_equal(fld.tr_el, 0.0));
  EXPECT_TRUE(all_equal(fld.tr_settling_flag, 0));
  EXPECT_TRUE(all_equal(fld.tr_settling_vel, 0.0));
  for (const auto* a : {&air.air_pressure1, &air.air_pressure2, &air.air_temperature,
                        &air.specific_humidity, &air.air_temperature2, &air.specific_humidity2,
                        &air.solar_radiation, &air.sensible_flux, &air.latent_heat,
                        &air.upward_longwave, &air.downward_longwave, &air.total_heat_flux,
                        &air.wind_u, &air.wind_v, &air.evaporation, &air.precipitation})
    EXPECT_TRUE(all_equal(*a, 0.0));
  for (const auto* a : {&mix.q2, &mix.xl, &mix.dfq1, &mix.dfq2}) EXPECT_TRUE(all_equal(*a, 0.0));
  // Arrays outside the fills keep what they held.
  EXPECT_TRUE(all_equal(mix.dfv, 7.0));
  EXPECT_TRUE(all_equal(air.wind_u1, 7.0));
}

// Two cases times two tests give four runs. The case name becomes part of the test name, so it
// must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Grids, ModelState,
    ::testing::Values(StateCase{"MixedOpenWestEast", fx::ElemKind::mixed, fx::west | fx::east, 7, 3},
                      StateCase{"TrianglesNoOpen", fx::ElemKind::triangles, 0u, 2, 3}),
    [](const ::testing::TestParamInfo<StateCase>& i) { return i.param.name; });

}  // namespace
