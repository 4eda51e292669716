// Node velocities and nodal gradients on a mixed grid with open boundaries, split over the
// processes: gathered by global number, every copy (resident, interface and ghost) equals the
// one-process result bitwise.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/kernel_state.hpp"
#include "init/grid_setup.hpp"
#include "numerics/hgrad_nodes.hpp"
#include "numerics/nodalvel.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"
#include "state/vgrid_state.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Values of one item by global number; several copies of an item are kept apart.
using Gathered = std::multimap<int, std::vector<double>>;

// Gathers (global number, values) records of every process on process 0.
Gathered gather(const std::vector<int>& ids, const std::vector<std::vector<double>>& vals) {
  std::vector<double> flat;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    flat.push_back(ids[i]);
    flat.push_back(static_cast<double>(vals[i].size()));
    flat.insert(flat.end(), vals[i].begin(), vals[i].end());
  }
  int n = static_cast<int>(flat.size());
  std::vector<int> counts(static_cast<std::size_t>(par.nproc)), displs(counts.size());
  MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, par.comm);
  int total = 0;
  for (std::size_t r = 0; r < counts.size(); ++r) displs[r] = total, total += counts[r];
  std::vector<double> all(static_cast<std::size_t>(par.myrank == 0 ? total : 0));
  MPI_Gatherv(flat.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, 0,
              par.comm);
  Gathered out;
  for (std::size_t p = 0; p < all.size();) {
    const int id = static_cast<int>(all[p]);
    const auto len = static_cast<std::size_t>(all[p + 1]);
    out.emplace(id, std::vector<double>(all.begin() + static_cast<long>(p) + 2,
                                        all.begin() + static_cast<long>(p + 2 + len)));
    p += 2 + len;
  }
  return out;
}

// The grid: 8 x 6 cells, mixed, open west and east sides, an island.
fixtures::Grid test_grid() {
  fixtures::GridSpec s;
  s.nx = 8, s.ny = 6;
  s.kind = fixtures::ElemKind::mixed;
  s.open_sides = fixtures::west | fixtures::east;
  s.island = true;
  s.hole_i0 = 5, s.hole_j0 = 2, s.hole_nx = 1, s.hole_ny = 1;
  s.jitter = 0.1;
  return fixtures::make_grid(s);
}

// Reads the grid files of the current directory on the current communicator and sets up the
// exchanges.
void setup() {
  msgp_release();
  dom.release();
  grd = GridState();
  bnd.release();
  param.ics = 1;
  param.ipre = 0;
  param.ntracers = 2;
  fill_nx(pos);
  fill_cycle_next(pos);
  fill_quad_corner(pos);
  setup_grid_and_comm();
}

// Levels with one dry node (global 31, interior), shape tables and the velocity fields from
// formulas of the coordinates, so that every process gives every item the same values.
void fill_state() {
  LevelSpec ls;
  ls.nvrt = vgrid.nvrt;
  ls.dry_node = [](int g) { return g == 31; };
  ls.bottom = [](int g) { return 1 + g % 4; };
  fill_levels(ls);
  fill_shape_tables();
  const int nvrt = vgrid.nvrt;
  size_velocity_fields();
  for (int s = 1; s <= dom.nsa; ++s)
    for (int k = 1; k <= nvrt; ++k) {
      fld.su2(k, s) = std::sin(0.013 * dom.xcj(s) + 0.1 * k) * std::cos(0.021 * dom.ycj(s));
      fld.sv2(k, s) = std::cos(0.017 * dom.xcj(s) - 0.05 * k) + 1e-3 * dom.ycj(s);
    }
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= nvrt; ++k)
      fld.we(k, e) = 1e-3 * std::sin(0.011 * dom.xctr(e) * k + 0.007 * dom.yctr(e));
  obc.ifltype.resize(std::max(1, grd.nope_global));
  obc.ifltype.fill(0);
  obc.ifltype(1) = 2;  // the east segment is a flow boundary, the west one not
  param.vel_limit1 = 0.8;
  param.vel_limit2 = 0.8 * double(1.013f);
}

// One run of a kernel on this process's part: records by global number.
struct Records {
  std::vector<int> ids;
  std::vector<std::vector<double>> vals;
};

Records node_velocities(int indvel) {
  param.indvel = indvel;
  nodalvel();
  Records r;
  for (int n = 1; n <= dom.npa; ++n) {
    std::vector<double> v;
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      v.push_back(fld.uu_node(k, n));
      v.push_back(fld.vv_node(k, n));
      v.push_back(fld.vertical_velocity(k, n));
    }
    r.ids.push_back(dom.iplg(n));
    r.vals.push_back(v);
  }
  return r;
}

Records gradients(int idry_switch, int ibnd_switch) {
  Array2<double> field(vgrid.nvrt, dom.npa);
  for (int n = 1; n <= dom.npa; ++n)
    for (int k = lev.node_bottom(n); k <= vgrid.nvrt; ++k) {
      const double x = dom.x(n), y = dom.y(n), z = lev.zcor(k, n);
      field(k, n) = std::sin(0.01 * x) * std::cos(0.015 * y) + 0.05 * z + 1e-3 * z * z * x / 100;
    }
  Array3<double> grad(2, vgrid.nvrt, dom.ns);
  hgrad_nodes(idry_switch, ibnd_switch, field, grad);
  Records r;
  for (int s = 1; s <= dom.ns; ++s) {
    r.ids.push_back(dom.islg(s));
    r.vals.emplace_back(grad.ptr(1, 1, s), grad.ptr(1, 1, s) + 2 * vgrid.nvrt);
  }
  return r;
}

template <class Kernel>
void check_against_one_process(const std::string& name, Kernel kernel) {
  const korvel::test::TempDir dir(korvel::test::all_processes, true);
  if (par.myrank == 0) {
    fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(test_grid()));
    fixtures::write_text("vgrid.in", fixtures::vgrid_sz_text());
  }
  parallel_barrier();
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank),
                     OpenStatus::replace);

  setup();
  fill_state();
  const Records mine = kernel();
  const Gathered all = gather(mine.ids, mine.vals);

  // The same on one process, on process 0 alone.
  int ok = 1;
  if (par.myrank == 0) {
    const ParallelContext world = par;
    par.comm = MPI_COMM_SELF;
    par.nproc = 1;
    par.myrank = 0;
    setup();
    fill_state();
    const Records ref = kernel();
    std::map<int, const std::vector<double>*> by_id;
    for (std::size_t i = 0; i < ref.ids.size(); ++i) by_id[ref.ids[i]] = &ref.vals[i];
    EXPECT_EQ(ref.ids.size(), by_id.size());
    for (const auto& [id, v] : all) {
      if (by_id.count(id) == 0 || v != *by_id.at(id)) {
        ADD_FAILURE() << name << ": item " << id << " differs from the one-process value";
        ok = 0;
      }
    }
    // Every item of the grid came back at least once.
    for (const auto& [id, v] : by_id) EXPECT_TRUE(all.count(id)) << name << " item " << id;
    dom.release();
    par = world;
  }
  MPI_Bcast(&ok, 1, MPI_INT, 0, par.comm);
  EXPECT_EQ(ok, 1);
  close_unit(unit_nonfatal);
}

TEST(LevelKernels, NodeVelocitiesElementWise) {
  check_against_one_process("elementwise", [] { return node_velocities(0); });
}

TEST(LevelKernels, NodeVelocitiesAveraged) {
  check_against_one_process("averaged", [] { return node_velocities(1); });
}

TEST(LevelKernels, GradientsMidpointAndNormalFree) {
  check_against_one_process("grad00", [] { return gradients(0, 0); });
}

TEST(LevelKernels, GradientsZeroAcrossAndElementGradient) {
  check_against_one_process("grad11", [] { return gradients(1, 1); });
}

}  // namespace
