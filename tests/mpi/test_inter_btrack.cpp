// korvel-nprocs: 1 2 3 4
// Continuation of backtracking paths across processes. Every process traces a path from every
// level of each of its resident sides (the start nudged towards the side's first element, as
// the time step does), queues the paths that leave its region and finishes them with
// inter_btrack; the feet, velocities and foot values are gathered by (side, level) and, with
// several processes, compared with process 0 tracing the whole grid alone:
// - paths that never left their origin's region: bitwise equal;
// - paths continued elsewhere: the next process restarts the piece at the computed crossing
//   and re-forms the time left, so only rounding differs in Euler mode and for a uniform flow
//   (within 1e-10 of the element size); in midpoint mode a border also shortens the sub-step,
//   so the rotation agrees to the midpoint error bound.
// Also: each origin gets back exactly its records with the fields the continuation does not
// touch bitwise unchanged, paths cross three subdomains, a process without records takes part,
// a small s2_mxnbt still gives the same feet, and a record for a non-neighbour stops the run.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backtrack/btrack.hpp"
#include "backtrack/init_inter_btrack.hpp"
#include "backtrack/inter_btrack.hpp"
#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "fixtures/walk_case.hpp"
#include "grid/hgrid.hpp"
#include "grid/partition.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/backtrack_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/kriging_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/msgp_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "mpi_gather.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::gather_all;
namespace fx = korvel::fixtures;

namespace {

constexpr int kNvrt = 4;
constexpr double kDx = 10.0;
constexpr double kOmega = 0.015;

enum class Flow { uniform, rotation };
enum class Map { strips, partitioner };

struct BtCase {
  const char* name;
  fx::ElemKind kind;
  Map map;
  Flow flow;
  int mode;
  double s2 = 3.5;
};
void PrintTo(const BtCase& c, std::ostream* os) { *os << c.name; }

test::Vel flow_at(Flow f, double x, double y) {
  if (f == Flow::uniform) return {-1.3, 0.25, 0.0};
  return {-kOmega * (y - 30.0), kOmega * (x - 70.0), 0.0};
}

// One traced path: its record as queued (or finished here), whether it left its origin, and
// its start.
struct Traced {
  bool left = false;
  bt_type rec;
  double x0 = 0.0, y0 = 0.0;
};

// True when the exact path from (x0, y0) back over dt leaves the grid's rectangle, so that the
// walk slides along a wall on the way.
bool meets_wall(Flow f, double x0, double y0, double dt) {
  const double xmax = 16 * kDx, ymax = 6 * kDx;
  for (int i = 0; i <= 200; ++i) {
    const double t = dt * i / 200.0;
    double x, y;
    if (f == Flow::uniform) {
      const test::Vel v = flow_at(f, 0.0, 0.0);
      x = x0 - t * v.u, y = y0 - t * v.v;
    } else {
      const double a = -kOmega * t, rx = x0 - 70.0, ry = y0 - 30.0;
      x = 70.0 + std::cos(a) * rx - std::sin(a) * ry;
      y = 30.0 + std::sin(a) * rx + std::cos(a) * ry;
    }
    if (x <= 0.0 || x >= xmax || y <= 0.0 || y >= ymax) return true;
  }
  return false;
}

fx::Grid make_case_grid(fx::ElemKind kind) {
  fx::GridSpec s;
  s.nx = 16, s.ny = 6, s.kind = kind, s.dx = s.dy = kDx, s.jitter = 0.15;
  s.depth = [](double x, double y) { return 4.0 + 0.05 * x + 0.1 * y; };
  return fx::make_grid(s);
}

// Builds the subdomain of this process (of par.nproc) and the walk state.
void build_domain(const fx::Grid& g, Map map) {
  param = Settings();
  param.ics = 1;
  param.dt = 60.0;
  param.velmin_btrack = 1e-6;
  param.s1_mxnbt = 1.0;
  param.ihydraulics = 0;
  fill_nx(pos);
  fill_cycle_next(pos);
  fill_quad_corner(pos);
  vgrid = VgridState();
  vgrid.ivcor = 1;
  vgrid.nvrt = kNvrt;
  vgrid.kz = 1;
  grd = GridState();
  dom.release();
  if (map == Map::strips || par.nproc == 1) {
    dom.iegrpv = test::stripe_map(test::to_simple_mesh(g), par.nproc);
    dom.myrank = par.myrank;
    dom.nproc = par.nproc;
  } else {
    partition();
  }
  aquire_hgrid(true);
  msgp_tables();
  test::install_walk_state(kNvrt);
  init_inter_btrack();
}

// Traces every level of every resident side; returns the paths by key side * 100 + level.
std::map<long long, Traced> trace_all(const BtCase& c, bool only_rank0_traces = false) {
  test::set_walk_velocity([&](double x, double y, int) { return flow_at(c.flow, x, y); });
  std::map<long long, Traced> out;
  std::vector<bt_type> queue(static_cast<std::size_t>(btk.mxnbt) + 1);
  int nbt = 0;
  const bool trace = !only_rank0_traces || par.myrank == 0;
  for (int j = 1; trace && j <= dom.ns; ++j) {
    if (dom.side_owner(dom.islg(j)) != par.myrank) continue;  // a shared side is traced once
    const test::Vel v = flow_at(c.flow, dom.xcj(j), dom.ycj(j));
    for (int k = 1; k <= kNvrt; ++k) {
      int ie0 = 0;
      bt_type b = test::side_path(j, k, c.mode, param.dt / 6.0, param.dt, 0.05, v, ie0);
      b.aux = 0.25 + b.start_gid;  // travels unchanged
      Traced t;
      t.x0 = b.xyz[0];
      t.y0 = b.xyz[1];
      int ie = ie0, lev_ = k;
      bool left = false;
      btrack(b.start_kind, b.start_gid, b.bnd_flag, b.start_level, b.adv_mode, b.origin, b.frame,
             b.dtb, b.aux, b.time_rm, b.time_rm2, b.vel[0], b.vel[1], b.vel[2], ie, lev_, b.xyz[0],
             b.xyz[1], b.xyz[2], b.result, left);
      b.elem_gid = dom.ielg(ie);
      b.level = lev_;
      t.left = left;
      t.rec = b;
      out[b.start_gid * 100LL + k] = t;
      if (left) queue[static_cast<std::size_t>(nbt++)] = b;
    }
  }
  if (par.nproc > 1) {
    const int nbt_in = nbt;
    inter_btrack(0, nbt, queue.data());
    EXPECT_EQ(nbt, nbt_in);
    for (int i = 0; i < nbt; ++i) {
      const bt_type& r = queue[static_cast<std::size_t>(i)];
      EXPECT_EQ(r.rank, par.myrank);
      auto it = out.find(r.start_gid * 100LL + r.start_level);
      if (it == out.end() || !it->second.left) {
        ADD_FAILURE() << "record " << r.start_gid << " " << r.start_level << " is not ours";
        continue;
      }
      const bt_type& q = it->second.rec;
      // The fields the continuation does not change arrive bitwise unchanged.
      EXPECT_EQ(std::memcmp(&r, &q, 24), 0);
      EXPECT_EQ(std::memcmp(&r.dtb, &q.dtb, 16), 0);
      EXPECT_EQ(std::memcmp(r.origin, q.origin, sizeof r.origin + sizeof r.frame), 0);
      it->second.rec = r;
    }
  }
  return out;
}

// Payload of one path: left, elem_gid, level, x, y, z, u, v, w, result(4), start x, y.
constexpr int kWidth = 16;
std::map<long long, std::vector<double>> gather(const std::map<long long, Traced>& paths) {
  std::vector<double> mine;
  for (const auto& [key, t] : paths) {
    const bt_type& r = t.rec;
    const double row[kWidth] = {double(key), t.left ? 1.0 : 0.0, double(r.elem_gid), double(r.level),
                                r.xyz[0], r.xyz[1], r.xyz[2], r.vel[0], r.vel[1], r.vel[2],
                                r.result[0], r.result[1], r.result[2], r.result[3], t.x0, t.y0};
    mine.insert(mine.end(), row, row + kWidth);
  }
  const std::vector<double> all = gather_all(mine);
  const int total = static_cast<int>(all.size());
  std::map<long long, std::vector<double>> out;
  for (int o = 0; o + kWidth <= total; o += kWidth) {
    const long long key = static_cast<long long>(all[static_cast<std::size_t>(o)]);
    const bool fresh = out.emplace(key, std::vector<double>(all.begin() + o + 1, all.begin() + o + kWidth)).second;
    EXPECT_TRUE(fresh) << "side level " << key << " traced twice";
  }
  return out;
}

class InterBtrack : public ::testing::TestWithParam<BtCase> {
 protected:
  void SetUp() override {
    saved_ = param;
    dir_.emplace(test::all_processes, true);
    open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace);
  }
  void TearDown() override {
    close_units(1, max_unit);
    korvel::test::reset_model_state(saved_);
    msgp = MsgpState();
    dir_.reset();
  }
  void write_inputs(const fx::Grid& g) {
    if (par.myrank == 0) {
      test::write_file("hgrid.gr3", fx::hgrid_text(g));
      fx::VgridSigma v;
      v.nvrt = kNvrt;
      test::write_file("vgrid.in", fx::vgrid_sigma_text(g, v));
    }
    parallel_barrier();
  }
  Settings saved_;
  std::optional<test::TempDir> dir_;
};

TEST_P(InterBtrack, FeetAgreeWithOneProcess) {
  const BtCase& c = GetParam();
  const fx::Grid g = make_case_grid(c.kind);
  write_inputs(g);
  build_domain(g, c.map);
  param.s2_mxnbt = c.s2;
  const auto paths = trace_all(c);
  const auto many = gather(paths);

  // Some paths cross at least three subdomains (their feet lie two strips away).
  if (par.nproc >= 3 && c.map == Map::strips && c.flow == Flow::uniform) {
    int far = 0;
    for (const auto& [key, t] : paths) {
      if (!t.left) continue;
      const int owner = dom.iegrpv(t.rec.elem_gid);
      far += std::abs(owner - par.myrank) >= 2;
    }
    int far_all = 0;
    MPI_Allreduce(&far, &far_all, 1, MPI_INT, MPI_SUM, par.comm);
    EXPECT_GT(far_all, 0);
  }
  if (par.nproc == 1) return;

  parallel_barrier();
  if (par.myrank == 0) {
    const ParallelContext saved = par;
    par.comm = MPI_COMM_SELF;
    par.nproc = 1;
    build_domain(g, Map::strips);
    param.s2_mxnbt = c.s2;
    const auto one = gather(trace_all(c));
    par = saved;
    ASSERT_EQ(one.size(), many.size());
    int continued = 0, walls = 0;
    for (const auto& [key, p1] : one) {
      auto it = many.find(key);
      ASSERT_NE(it, many.end()) << key;
      const std::vector<double>& pn = it->second;
      if (pn[0] == 0.0) {
        EXPECT_EQ(std::memcmp(p1.data() + 1, pn.data() + 1, (kWidth - 2) * sizeof(double)), 0)
            << "side level " << key << " stayed on its process but differs";
        continue;
      }
      ++continued;
      // A continued path that slid along a wall: the record carries the piece's velocity, not
      // the sliding one, so the next process meets the wall again from the crossing and is
      // pulled back 1 % towards an element centre once more.
      const bool wall = meets_wall(c.flow, p1[13], p1[14], param.dt);
      walls += wall;
      // Midpoint mode in the rotation: a border shortens the sub-step.
      const double r = std::hypot(p1[3] - 70.0, p1[4] - 30.0);
      const double h = param.dt / 6.0;
      double bound = c.flow == Flow::rotation && c.mode == 2
                         ? 2.0 * r * kOmega * param.dt * (kOmega * h) * (kOmega * h) + 1e-10 * kDx
                         : 1e-10 * kDx;
      // The foot height follows the bottom or surface it is clamped to.
      double zbound = c.mode == 2 ? bound : 1e-10 * kDx;
      if (wall) bound = zbound = 0.05 * kDx;
      EXPECT_NEAR(pn[3], p1[3], bound) << key;
      EXPECT_NEAR(pn[4], p1[4], bound) << key;
      EXPECT_NEAR(pn[5], p1[5], zbound) << key;
      const double vb = c.flow == Flow::rotation ? kOmega * bound + 1e-13 : 1e-13;
      EXPECT_NEAR(pn[6], p1[6], vb) << key;
      EXPECT_NEAR(pn[7], p1[7], vb) << key;
    }
    EXPECT_GT(continued, 0);
  }
  parallel_barrier();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterBtrack,
    ::testing::Values(
        BtCase{"tri_strips_uniform_euler", fx::ElemKind::triangles, Map::strips, Flow::uniform, 1},
        BtCase{"quad_strips_uniform_mid", fx::ElemKind::quads, Map::strips, Flow::uniform, 2},
        BtCase{"mixed_strips_rotation_euler", fx::ElemKind::mixed, Map::strips, Flow::rotation, 1},
        BtCase{"tri_strips_rotation_mid", fx::ElemKind::triangles, Map::strips, Flow::rotation, 2},
        BtCase{"mixed_metis_rotation_euler", fx::ElemKind::mixed, Map::partitioner, Flow::rotation, 1},
        BtCase{"quad_metis_uniform_mid", fx::ElemKind::quads, Map::partitioner, Flow::uniform, 2}),
    [](const auto& i) { return std::string(i.param.name); });

class InterBtrackAlone : public InterBtrack {};

// Only process 0 has records: the others take part in every cycle and return none, and
// process 0 gets its records back finished. With s2_mxnbt = 0.5 the buffers still hold all
// records of the busiest process, and the feet are those of s2_mxnbt = 3.5.
TEST_F(InterBtrackAlone, ProcessesWithoutRecordsTakePart) {
  const BtCase c{"only_rank0", fx::ElemKind::triangles, Map::strips, Flow::uniform, 1};
  const fx::Grid g = make_case_grid(c.kind);
  write_inputs(g);
  build_domain(g, Map::strips);
  std::map<long long, std::vector<double>> feet[2];
  const double s2[2] = {0.5, 3.5};
  for (int i = 0; i < 2; ++i) {
    param.s2_mxnbt = s2[i];
    const auto paths = trace_all(c, true);
    if (par.myrank != 0) {
      EXPECT_TRUE(paths.empty());
    }
    int left = 0;
    for (const auto& [key, t] : paths) left += t.left;
    if (par.myrank == 0 && par.nproc > 1) {
      EXPECT_GT(left, 0);
    }
    feet[i] = gather(paths);
  }
  ASSERT_EQ(feet[0].size(), feet[1].size());
  for (const auto& [key, p] : feet[0])
    EXPECT_EQ(std::memcmp(p.data(), feet[1][key].data(), p.size() * sizeof(double)), 0) << key;
}

// A record whose element belongs to a process that is not an element neighbour stops the run
// (here every process alone, without neighbours).
TEST_F(InterBtrackAlone, RecordForANonNeighbourStops) {
  const fx::Grid g = make_case_grid(fx::ElemKind::quads);
  write_inputs(g);
  const ParallelContext saved = par;
  par.comm = MPI_COMM_SELF;
  par.nproc = 1;
  par.myrank = 0;
  build_domain(g, Map::strips);
  param.s2_mxnbt = 2.0;
  std::vector<bt_type> bt(static_cast<std::size_t>(btk.mxnbt));
  bt[0].rank = 0;
  bt[0].start_kind = 2;
  bt[0].elem_gid = 5;
  const std::string m = test::abort_message([&] { inter_btrack(0, 1, bt.data()); });
  par = saved;
  EXPECT_EQ(m, " INTER_BTRACK: bt to non-neighbor! 0");
}

}  // namespace
