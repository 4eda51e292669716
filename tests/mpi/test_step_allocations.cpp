// A time step allocates nothing on the heap once the first steps have made their scratch: a
// small estuary (banks that wet and dry under a tide, an initial wave that moves every side,
// several levels with the k-kl closure, the over/undershoot correction, horizontal viscosity,
// the Shapiro filter and the conservation budgets; and again with density effects, a point
// source and a sink and the Eulerian momentum advection) is run in-process, and a replaced
// global operator new and the arrays' allocator count the allocations of the later steps on
// every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "init/model_init.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/array.hpp"
#include "state/parallel_state.hpp"
#include "step/model_step.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

namespace {

bool counting = false;
long allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms too (std::stable_sort takes its buffer with them), so that every block
// that the replaced operator delete frees came from malloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(n != 0 ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace korvel;
namespace fx = korvel::fixtures;

// The inputs: 30 x 12 cells of 50 m, open to the west; a channel 6 m deep at the mouth and
// 2 m at the head with banks 0.5 m above the mean level; an M2 tide of 0.5 m and a wave of
// 0.3 m over a still start; dt 5 s; 4 levels. The baroclinic variant transports temperature
// and salinity that vary along the channel, with a source near the head and a sink near the
// mouth, and advects momentum in the Eulerian form.
void write_case(int steps, bool baroclinic) {
  fx::GridSpec g;
  g.nx = 30;
  g.ny = 12;
  g.dx = g.dy = 50.0;
  g.jitter = 0.15;
  g.open_sides = fx::west;
  const double length = g.nx * g.dx, width = g.ny * g.dy;
  g.depth = [=](double x, double y) {
    const double r = std::min(1.0, std::abs(y - 0.5 * width) / (0.5 * width));
    return (2.0 + 4.0 * (1.0 - x / length)) * (1.0 - r * r) - 0.5 * r * r;
  };
  const fx::Grid grid = fx::make_grid(g);
  fx::ParamFile p = fx::ParamFile().steps(steps, 5.0);
  p.set("nspool", steps).set("ihfskip", steps).set("ic_elev", 1).set("nramp", 0);
  p.set("itur", 3).set("turb_met", "KL").set("turb_stab", "KC");
  p.set("inter_mom", 1).set("ihorcon", 1).set("ishapiro", 1).set("consv_check", 1);
  if (baroclinic) {
    p.set("ibcc", 0).set("itransport", 1).set("ic_TEM", 1).set("ic_SAL", 1);
    p.set("if_source", 1).set("nramp_ss", 0).set("iupwind_mom", 1);
  }
  auto files = fx::case_files(p, g);
  files["bctides.in"] = fx::tide_bctides_text(grid, 1.405189e-4, 0.5);
  fx::VgridSigma v;
  v.nvrt = 4;
  files["vgrid.in"] = fx::vgrid_sigma_text(grid, v);
  const std::size_t np = grid.x.size();
  std::vector<double> eta(np);
  for (std::size_t i = 0; i < np; ++i) eta[i] = 0.3 * std::cos(2.0 * 3.141592653589793 * grid.x[i] / 600.0);
  files["elev.ic"] = fx::gr3_text(grid, eta, "elev.ic");
  files["diffmin.gr3"] = fx::gr3_text(grid, std::vector<double>(np, 1e-6));
  files["diffmax.gr3"] = fx::gr3_text(grid, std::vector<double>(np, 1.0));
  std::vector<double> region(grid.i34.size());
  for (std::size_t e = 0; e < region.size(); ++e)
    region[e] = grid.x[static_cast<std::size_t>(grid.nm[e][0] - 1)] < 0.5 * length ? 1.0 : 2.0;
  files["fluxflag.prop"] = fx::prop_text(grid, region);
  if (baroclinic) {
    std::vector<double> t(np), sal(np);
    for (std::size_t i = 0; i < np; ++i) {
      t[i] = 12.0 + 4.0 * grid.x[i] / length;
      sal[i] = 30.0 * (1.0 - grid.x[i] / length);
    }
    files["temp.ic"] = fx::gr3_text(grid, t, "t", false);
    files["salt.ic"] = fx::gr3_text(grid, sal, "s", false);
    // The elements nearest the head and the mouth on the channel's axis.
    int head = 0, mouth = 0;
    double head_d = 1e30, mouth_d = 1e30;
    for (std::size_t e = 0; e < region.size(); ++e) {
      const std::size_t n = static_cast<std::size_t>(grid.nm[e][0] - 1);
      const double dy = grid.y[n] - 0.5 * width;
      const double dh = std::hypot(grid.x[n] - 0.9 * length, dy);
      const double dm = std::hypot(grid.x[n] - 0.2 * length, dy);
      if (dh < head_d) head_d = dh, head = static_cast<int>(e) + 1;
      if (dm < mouth_d) mouth_d = dm, mouth = static_cast<int>(e) + 1;
    }
    files["source_sink.in"] = "1\n" + std::to_string(head) + "\n\n1\n" + std::to_string(mouth) + "\n";
    const std::string end = std::to_string(steps * 5.0 + 86400.0);
    files["vsource.th"] = "0 2.0\n" + end + " 2.0\n";
    files["msource.th"] = "0 -99 0\n" + end + " -99 0\n";
    files["vsink.th"] = "0 -1.0\n" + end + " -1.0\n";
  }
  for (const auto& [name, text] : files) fx::write_text(name, text);
}

class StepAllocations : public ::testing::TestWithParam<bool> {};

TEST_P(StepAllocations, NoneAfterTheFirstSteps) {
  constexpr int first = 4, steps = 16;
  test::TempDir dir(test::all_processes, true);
  if (par.myrank == 0) write_case(steps, GetParam());
  MPI_Barrier(par.comm);
  int iths = 0, last = 0;
  model_init(iths, last);
  ASSERT_EQ(last, steps);
  for (int it = 1; it <= first; ++it) model_step(it);
  allocations = 0;
  const long arrays_before = zeroed_allocations;
  counting = true;
  for (int it = first + 1; it <= steps - 1; ++it) model_step(it);
  counting = false;
  allocations += zeroed_allocations - arrays_before;  // the arrays' own allocator
  long most = 0;
  MPI_Allreduce(&allocations, &most, 1, MPI_LONG, MPI_MAX, par.comm);
  EXPECT_EQ(most, 0) << "heap allocations in steps " << first + 1 << " to " << steps - 1
                     << " on the process with the most";
  close_units(1, max_unit);
  test::reset_model_state();
}

INSTANTIATE_TEST_SUITE_P(Cases, StepAllocations, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Baroclinic" : "Barotropic";
                         });

}  // namespace
