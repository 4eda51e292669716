// korvel-nprocs: 1 2 3
// Kriging zones and matrices, and the stations, on generated grids split among this run's
// processes: zone point lists against a brute-force list of the whole grid, inverses bitwise
// equal to those of the same grid on one process and close to an independent long-double
// inverse, the warning-file lines, the fill outside each block and the stops; stations held by
// exactly one process in the element and with the weights of a one-process run, linear fields
// reproduced, the tolerance and repair at the grid edge, the outside report, the station files
// and the stops of "station.in".
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/hgrid.hpp"
#include "init/init_phases.hpp"
#include "init/kriging_setup.hpp"
#include "init/stations.hpp"
#include "numerics/frames.hpp"
#include "numerics/kriging_covar.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/kriging_state.hpp"
#include "state/momentum_state.hpp"
#include "state/positions.hpp"
#include "state/station_state.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
namespace fx = korvel::fixtures;
using korvel::test::abort_message;

namespace {

constexpr double kReq = 6378206.4, kRpole = 6356583.8;

struct GridCase {
  std::string name;
  fx::ElemKind kind;
  bool lonlat;
  double jitter;
  bool random_map;  // else stripes
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }
std::string case_name(const ::testing::TestParamInfo<GridCase>& i) { return i.param.name; }

// A grid split among this run's processes (the grid pass as the initialisation makes it, the
// model state allocated), with the same grid's tables built on one process beside it.
class SplitGrid : public ::testing::Test {
 protected:
  void setup(const GridCase& c, double spacing) {
    fx::GridSpec spec;
    spec.nx = 7;
    spec.ny = 6;
    spec.kind = c.kind;
    spec.lonlat = c.lonlat;
    spec.jitter = c.jitter;
    if (!c.lonlat) spec.dx = spec.dy = spacing;
    grid_ = fx::make_grid(spec);
    dir_.emplace(korvel::test::all_processes, true);
    if (par.myrank == 0) korvel::test::write_file("hgrid.gr3", fx::hgrid_text(grid_));
    parallel_barrier();
    saved_ = param;
    param.ics = c.lonlat ? 2 : 1;
    param.rearth_eq = kReq;
    param.rearth_pole = kRpole;
    vgrid.nvrt = 3;
    vgrid.ivcor = 2;
    fill_cycle_next(pos);
    const korvel::test::SimpleMesh mesh = korvel::test::to_simple_mesh(grid_);
    dom.release();
    dom.iegrpv = c.random_map ? korvel::test::random_map(grid_.ne(), par.nproc, 11)
                              : korvel::test::stripe_map(mesh, par.nproc);
    aquire_hgrid(true);
    init_allocate_state();

    GridState g;
    korvel::test::fill_whole_grid(g, mesh);
    ref_ = korvel::test::build_rank(g, Array1<int>(grid_.ne()), 0, 1);
    read_node_coordinates(ref_, g.np_global, param.ics, param.rearth_eq, param.rearth_pole);
    build_element_geometry(ref_, param.ics);
  }
  void open_logs() {
    if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
    open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank),
                       OpenStatus::replace);
  }
  void TearDown() override {
    close_units(1, max_unit);
    korvel::test::reset_model_state(saved_);
    dir_.reset();
  }
  std::vector<std::string> warning_lines() {
    flush_unit(unit_nonfatal);
    return korvel::test::lines_of(korvel::test::read_file("outputs/nonfatal_" + rank_tag(par.myrank)));
  }
  // The run log of process 0, on every process.
  std::vector<std::string> mirror_lines() {
    flush_unit(unit_mirror);
    parallel_barrier();
    return korvel::test::lines_of(korvel::test::read_file("mirror.out"));
  }

  fx::Grid grid_;
  Subdomain ref_;

 private:
  Settings saved_;
  std::optional<korvel::test::TempDir> dir_;
};

// ---------------------------------------------------------------------------------------------
// Kriging.

// Elements flagged for kriging by global number: two in three.
bool flagged(int g) { return g % 3 != 0; }

// Node neighbours (the other nodes of the elements around a node) of the whole grid.
std::map<int, std::set<int>> node_neighbours(const fx::Grid& g) {
  std::map<int, std::set<int>> nb;
  for (int ie = 1; ie <= g.ne(); ++ie) {
    const int n = g.i34[static_cast<std::size_t>(ie - 1)];
    for (int p = 1; p <= n; ++p)
      for (int q = 1; q <= n; ++q)
        if (p != q) nb[g.node(ie, p)].insert(g.node(ie, q));
  }
  return nb;
}

// Independent inverse: Gauss-Jordan with partial pivoting in long double.
std::vector<long double> dense_inverse(std::vector<long double> a, int m) {
  std::vector<long double> inv(static_cast<std::size_t>(m * m), 0.0L);
  auto at = [m](std::vector<long double>& v, int i, int j) -> long double& {
    return v[static_cast<std::size_t>(i + j * m)];
  };
  for (int i = 0; i < m; ++i) at(inv, i, i) = 1.0L;
  for (int c = 0; c < m; ++c) {
    int p = c;
    for (int r = c + 1; r < m; ++r)
      if (std::fabs(at(a, r, c)) > std::fabs(at(a, p, c))) p = r;
    for (int j = 0; j < m; ++j) {
      std::swap(at(a, c, j), at(a, p, j));
      std::swap(at(inv, c, j), at(inv, p, j));
    }
    const long double d = at(a, c, c);
    for (int j = 0; j < m; ++j) {
      at(a, c, j) /= d;
      at(inv, c, j) /= d;
    }
    for (int r = 0; r < m; ++r) {
      if (r == c) continue;
      const long double f = at(a, r, c);
      if (f == 0.0L) continue;
      for (int j = 0; j < m; ++j) {
        at(a, r, j) -= f * at(a, c, j);
        at(inv, r, j) -= f * at(inv, c, j);
      }
    }
  }
  return inv;
}

// The kriging matrix of a zone built from its points' global coordinates.
std::vector<double> zone_matrix(const Subdomain& d, int ie, const std::vector<int>& pts, int ics,
                                int kr_co) {
  const int n = static_cast<int>(pts.size()), m = n + 3;
  std::vector<double> xl(pts.size()), yl(pts.size()), a(static_cast<std::size_t>(m * m), 0.0);
  const double origin[3] = {d.xctr(ie), d.yctr(ie), d.zctr(ie)};
  for (int i = 0; i < n; ++i) {
    const int p = pts[static_cast<std::size_t>(i)];
    double zl = 0;
    if (ics == 2)
      project_pt("g2l", d.x(p), d.y(p), d.z(p), origin, d.eframe.ptr(1, 1, ie), xl[i], yl[i], zl);
    else
      xl[i] = d.x(p), yl[i] = d.y(p);
  }
  auto A = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i + j * m)]; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double dx = xl[i] - xl[j], dy = yl[i] - yl[j];
      A(i, j) = covar(kr_co, std::sqrt(dx * dx + dy * dy));
    }
    A(i, n) = A(n, i) = 1.0;
    A(i, n + 1) = A(n + 1, i) = xl[i];
    A(i, n + 2) = A(n + 2, i) = yl[i];
  }
  return a;
}

struct KrigCase {
  GridCase grid;
  int kr_co;
};
void PrintTo(const KrigCase& c, std::ostream* os) { *os << c.grid.name << "_kr" << c.kr_co; }

class KrigingZonesTest : public SplitGrid, public ::testing::WithParamInterface<KrigCase> {};

TEST_P(KrigingZonesTest, ZonesAndInversesMatchOneProcessAndADenseInverse) {
  const KrigCase& c = GetParam();
  setup(c.grid, 1.0);
  param.kr_co = c.kr_co;

  // The one-process zones (the warning file is not open yet, so they write nothing).
  Array1<int> ref_flag(ref_.nea), ref_zone(ref_.nea);
  for (int e = 1; e <= ref_.nea; ++e) ref_flag(e) = flagged(e) ? 1 : 0;
  KrigingZones ref;
  build_kriging_zones(ref_, param.ics, c.kr_co, ref_flag, ref_zone, ref);

  open_logs();
  for (int e = 1; e <= dom.nea; ++e) mom.krig_flag_e(e) = flagged(dom.ielg(e)) ? 1 : 0;
  init_kriging();
  const Subdomain& d = dom;

  // Zone numbers: flagged resident elements in local order; ghosts never.
  int next = 0;
  for (int e = 1; e <= d.nea; ++e) {
    const int want = e <= d.ne && mom.krig_flag_e(e) == 1 ? ++next : 0;
    ASSERT_EQ(mom.krig_zone_e(e), want) << d.ielg(e);
  }
  ASSERT_EQ(krig.nzones_kr, next);

  const auto nb = node_neighbours(grid_);
  int mnei = 3;
  double err = 0;
  for (int e = 1; e <= d.ne; ++e) {
    const int z = mom.krig_zone_e(e);
    if (z == 0) continue;
    const int g = d.ielg(e), n = krig.krig_nodes(0, z), m = n + 3;
    mnei = std::max(mnei, n);
    // Points as global numbers: the element's nodes first, then their neighbours, each once.
    std::vector<int> pts, gpts;
    for (int k = 1; k <= n; ++k) {
      pts.push_back(krig.krig_nodes(k, z));
      gpts.push_back(d.iplg(pts.back()));
    }
    std::set<int> brute;
    for (int k = 1; k <= d.i34(e); ++k) {
      const int gn = grid_.node(g, k);
      ASSERT_EQ(gpts[static_cast<std::size_t>(k - 1)], gn) << g;
      brute.insert(gn);
      brute.insert(nb.at(gn).begin(), nb.at(gn).end());
    }
    ASSERT_EQ(std::set<int>(gpts.begin(), gpts.end()), brute) << g;
    ASSERT_EQ(gpts.size(), brute.size()) << g;
    const int rz = ref_zone(g);
    ASSERT_EQ(ref.krig_nodes(0, rz), n);
    for (int k = 1; k <= n; ++k) ASSERT_EQ(ref.krig_nodes(k, rz), gpts[static_cast<std::size_t>(k - 1)]) << g;

    // The inverse: bitwise the one-process inverse, close to the long-double one.
    const std::vector<double> a = zone_matrix(d, e, pts, param.ics, c.kr_co);
    std::vector<long double> al(a.begin(), a.end());
    const std::vector<long double> inv = dense_inverse(al, m);
    long double scale = 0;
    for (long double v : inv) scale = std::max(scale, std::fabs(v));
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i) {
        const double v = krig.krig_matrix(i, j, z);
        ASSERT_EQ(v, ref.krig_matrix(i, j, rz)) << g << " " << i << " " << j;
        ASSERT_LE(std::fabs(v - inv[static_cast<std::size_t>(i - 1 + (j - 1) * m)]), 1e-10 * scale)
            << g << " " << i << " " << j;
      }
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j) {
        double r = 0;
        for (int k = 1; k <= m; ++k)
          r += a[static_cast<std::size_t>(i - 1 + (k - 1) * m)] * krig.krig_matrix(k, j, z);
        err = std::max(err, std::fabs(r - (i == j ? 1.0 : 0.0)));
      }
    // Outside the zone's block: the fill.
    for (int j = 1; j <= krig.mnei_kr + 3; ++j)
      for (int i = 1; i <= krig.mnei_kr + 3; ++i)
        if (i > m || j > m) {
          ASSERT_EQ(krig.krig_matrix(i, j, z), -9.999999790214768e33);
        }
  }
  EXPECT_EQ(krig.mnei_kr, mnei);
  const auto w = warning_lines();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], ff("Max. # of Kriging points = ", mnei));
  EXPECT_EQ(w[1], ff("Max. error in inverting Kriging maxtrice= ", err));
  EXPECT_LT(err, 1e-6);
}

const GridCase kTriRegular{"tri_regular", fx::ElemKind::triangles, false, 0.0, true};
const GridCase kMixedRegular{"mixed_regular", fx::ElemKind::mixed, false, 0.0, false};
const GridCase kTriLonlat{"tri_lonlat", fx::ElemKind::triangles, true, 0.1, true};

INSTANTIATE_TEST_SUITE_P(
    Grids, KrigingZonesTest,
    ::testing::Values(KrigCase{kTriRegular, 1}, KrigCase{kTriRegular, 2}, KrigCase{kTriRegular, 3},
                      KrigCase{kTriRegular, 4}, KrigCase{kMixedRegular, 2},
                      KrigCase{kTriLonlat, 1}),
    [](const ::testing::TestParamInfo<KrigCase>& i) {
      return i.param.grid.name + "_kr" + std::to_string(i.param.kr_co);
    });

class KrigingOff : public SplitGrid {};

TEST_F(KrigingOff, NoZonesStillWriteBothLinesOnEveryProcess) {
  setup(kMixedRegular, 1.0);
  open_logs();
  for (int e = 1; e <= dom.nea; ++e) mom.krig_flag_e(e) = 0;
  init_kriging();
  EXPECT_EQ(krig.nzones_kr, 0);
  EXPECT_EQ(krig.mnei_kr, 3);
  for (int e = 1; e <= dom.nea; ++e) ASSERT_EQ(mom.krig_zone_e(e), 0);
  EXPECT_EQ(warning_lines(),
            (std::vector<std::string>{ff("Max. # of Kriging points = ", 3),
                                      ff("Max. error in inverting Kriging maxtrice= ", 0.0)}));
}

TEST_F(KrigingOff, FlagIsTheTruncatedMinimumOfTheNodeValues) {
  setup(kMixedRegular, 1.0);
  Array1<double> value(ref_.npa);
  for (int p = 1; p <= ref_.npa; ++p) value(p) = 1.0;
  // Element 2 is a triangle; one of its nodes at 0.999 leaves it unflagged.
  ASSERT_EQ(ref_.i34(2), 3);
  value(ref_.elnode(3, 2)) = 0.999;
  Array1<int> flag(ref_.nea);
  kriging_flags_from_nodes(ref_, value, flag);
  for (int e = 1; e <= ref_.nea; ++e) {
    bool touches = false;
    for (int k = 1; k <= ref_.i34(e); ++k) touches |= ref_.elnode(k, e) == ref_.elnode(3, 2);
    ASSERT_EQ(flag(e), touches ? 0 : 1) << e;
  }
}

TEST_F(KrigingOff, FlagsFromKrvelOnEveryElementGhostsIncludedZonesOnResidentsOnly) {
  setup(kMixedRegular, 1.0);
  open_logs();
  // 1 everywhere but 0.999 at one node, 0 at another.
  std::vector<double> value(static_cast<std::size_t>(grid_.np()), 1.0);
  const int n999 = 17, n0 = 33;
  value[n999 - 1] = 0.999;
  value[n0 - 1] = 0.0;
  parallel_barrier();
  if (par.myrank == 0) korvel::test::write_file("krvel.gr3", fx::gr3_text(grid_, value));
  parallel_barrier();
  param.inter_mom = -1;
  param.kr_co = 1;
  init_kriging_flags();
  int ghosts_flagged = 0;
  for (int e = 1; e <= dom.nea; ++e) {
    const int g = dom.ielg(e);
    bool all_one = true;
    for (int k = 1; k <= grid_.i34[g - 1]; ++k) all_one &= value[grid_.node(g, k) - 1] == 1.0;
    ASSERT_EQ(mom.krig_flag_e(e), all_one ? 1 : 0) << g;
    ghosts_flagged += e > dom.ne && all_one;
  }
  if (par.nproc > 1) {
    EXPECT_GT(ghosts_flagged, 0);
  }
  init_kriging();
  for (int e = dom.ne + 1; e <= dom.nea; ++e) ASSERT_EQ(mom.krig_zone_e(e), 0);
  // Without the file: the setting itself.
  for (int im : {0, 1}) {
    param.inter_mom = im;
    init_kriging_flags();
    for (int e = 1; e <= dom.nea; ++e) ASSERT_EQ(mom.krig_flag_e(e), im);
  }

  // The file's two stops, on every process.
  param.inter_mom = -1;
  value[n0 - 1] = 1.5;
  parallel_barrier();
  if (par.myrank == 0) korvel::test::write_file("krvel.gr3", fx::gr3_text(grid_, value));
  parallel_barrier();
  EXPECT_EQ(abort_message([] { init_kriging_flags(); }),
            ff("Unknown interpolation flag in krvel.gr3:", n0));
  value[n0 - 1] = -0.5;
  parallel_barrier();
  if (par.myrank == 0) {
    std::string t = fx::gr3_text(grid_, value);
    const std::size_t l2 = t.find('\n') + 1;
    t.replace(l2, t.find('\n', l2) - l2, std::to_string(grid_.ne()) + " " + std::to_string(grid_.np() + 1));
    korvel::test::write_file("krvel.gr3", t);
  }
  parallel_barrier();
  EXPECT_EQ(abort_message([] { init_kriging_flags(); }), "Check krvel.gr3");
}

// Stops of the zone set-up, on the one-process tables.
struct KrigFault {
  const char* name;
  int kind;  // 0 collinear points (exactly singular), 1 a coordinate not a number, 2 a node outside
};
void PrintTo(const KrigFault& c, std::ostream* os) { *os << c.name; }
class KrigingStops : public SplitGrid, public ::testing::WithParamInterface<KrigFault> {};

TEST_P(KrigingStops, StopWithTheirMessages) {
  setup(kTriRegular, 1.0);
  Subdomain d = ref_;
  // One zone, of the element with the most points, so that its listing outgrows the message.
  std::vector<int> pts;
  int e0 = 1;
  std::size_t most = 0;
  for (int e = 1; e <= d.ne; ++e) {
    kriging_points(d, e, false, pts);
    if (pts.size() > most) most = pts.size(), e0 = e;
  }
  Array1<int> flag(d.nea), zone(d.nea);
  flag(e0) = 1;
  const int n1 = d.elnode(1, e0);
  if (GetParam().kind == 0)
    for (int p = 1; p <= d.npa; ++p) d.y(p) = 0.0;
  if (GetParam().kind == 1) d.x(n1) = std::numeric_limits<double>::quiet_NaN();
  if (GetParam().kind == 2) d.indnd(2, n1) = -d.iplg(d.indnd(2, n1));
  KrigingZones kz;
  const std::string msg = abort_message([&] { build_kriging_zones(d, 1, 1, flag, zone, kz); });
  if (GetParam().kind == 2) {
    EXPECT_EQ(msg, ff("MAIN: node outside:", e0, n1));
    return;
  }
  // The status (positive for a singular pivot, LAPACKE's -4 for a matrix holding a NaN), the
  // element, then row 1 column by column.
  const std::string head = " MAIN: Failed dsptrf: ";
  ASSERT_EQ(msg.rfind(head, 0), 0u) << msg;
  std::size_t pos = head.size();
  const int status = std::stoi(msg.substr(pos));
  if (GetParam().kind == 0) {
    EXPECT_GT(status, 0);
  } else {
    EXPECT_EQ(status, -4);
  }
  kriging_points(d, e0, false, pts);
  auto entry = [&](int i, int j) {
    const double dx = d.x(pts[i]) - d.x(pts[j]), dy = d.y(pts[i]) - d.y(pts[j]);
    return covar(1, std::sqrt(dx * dx + dy * dy));
  };
  const std::string row1 = ff(e0, 1, 1, entry(0, 0), 2, entry(0, 1));
  EXPECT_EQ(msg.substr(0, head.size() + ff_item(status).size() + row1.size()),
            head + ff_item(status) + row1);
  EXPECT_EQ(msg.size(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(Faults, KrigingStops,
                         ::testing::Values(KrigFault{"singular", 0}, KrigFault{"nan", 1},
                                           KrigFault{"outside", 2}),
                         [](const ::testing::TestParamInfo<KrigFault>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Stations.

struct Pt {
  double x, y;
};

std::string station_text(const std::vector<Pt>& pts, const std::string& flags = "0 0 0 0 0 0 0 0 0") {
  std::string s = flags + "\n" + std::to_string(pts.size()) + " ! count\n";
  for (std::size_t j = 0; j < pts.size(); ++j)
    s += std::to_string(j + 1) + " " + ff_item(pts[j].x) + " " + ff_item(pts[j].y) + " -1.5\n";
  return s;
}

// Process 0 writes the file once every process is done with the last one.
void write_on_rank0(const std::string& name, const std::string& text) {
  parallel_barrier();
  if (par.myrank == 0) korvel::test::write_file(name, text);
  parallel_barrier();
}

class StationSearch : public SplitGrid, public ::testing::WithParamInterface<GridCase> {};

TEST_P(StationSearch, EachStationHeldOnceWithTheOneProcessElementAndWeights) {
  const GridCase& c = GetParam();
  setup(c, 0.0);
  open_logs();
  param.iout_sta = 1;
  param.ihot = 0;
  // Stations: every node, every side midpoint, element centres, points outside.
  std::vector<Pt> pts;
  for (int p = 1; p <= grid_.np(); ++p) pts.push_back({grid_.x[p - 1], grid_.y[p - 1]});
  for (int e = 1; e <= grid_.ne(); ++e) {
    const int n = grid_.i34[e - 1];
    double cx = 0, cy = 0;
    for (int k = 1; k <= n; ++k) {
      const int a = grid_.node(e, k), b = grid_.node(e, k % n + 1);
      pts.push_back({(grid_.x[a - 1] + grid_.x[b - 1]) / 2, (grid_.y[a - 1] + grid_.y[b - 1]) / 2});
      cx += grid_.x[a - 1] / n;
      cy += grid_.y[a - 1] / n;
    }
    pts.push_back({cx, cy});
  }
  // At most ne_global stations: a spread subset of the candidates, and two outside.
  std::vector<Pt> cand;
  cand.swap(pts);
  const std::size_t room = static_cast<std::size_t>(grid_.ne() - 2);
  const std::size_t stride = (cand.size() + room - 1) / room;
  for (std::size_t i = 0; i < cand.size(); i += stride) pts.push_back(cand[(i * 7) % cand.size()]);
  const double span = grid_.x.back() - grid_.x.front();
  pts.push_back({grid_.x.front() - 0.5 * span, grid_.y.front()});
  pts.push_back({grid_.x.back() + 0.25 * span, grid_.y.back() + 0.25 * span});
  write_on_rank0("station.in", station_text(pts));
  init_stations();
  const int n = sta.nout_sta;
  ASSERT_EQ(n, static_cast<int>(pts.size()));

  // Spherical conversion.
  if (c.lonlat) {
    const double pi = 3.141592653589793;
    for (int j = 1; j <= n; ++j) {
      const double lam = pts[j - 1].x * pi / 180.0, phi = pts[j - 1].y * pi / 180.0;
      ASSERT_EQ(sta.sta_x(j), std::cos(lam) * std::cos(phi) * kReq);
      ASSERT_EQ(sta.sta_y(j), std::sin(lam) * std::cos(phi) * kReq);
      ASSERT_EQ(sta.sta_zloc(j), std::sin(phi) * kRpole);
    }
  }

  // The one-process search of the same stations.
  Stations r = sta;
  locate_stations(ref_, param.ics, param.rearth_pole, r);
  Array1<int> held(n), holders(n);
  for (int j = 1; j <= n; ++j) held(j) = sta.sta_elem(j) > 0 ? 1 : 0;
  MPI_Allreduce(held.data(), holders.data(), n, MPI_INT, MPI_SUM, par.comm);
  int outside = 0;
  for (int j = 1; j <= n; ++j) {
    ASSERT_EQ(holders(j), r.sta_elem(j) > 0 ? 1 : 0) << j;
    outside += r.sta_elem(j) == 0;
    const int e = sta.sta_elem(j);
    if (e == 0) {
      for (int k = 1; k <= 4; ++k) ASSERT_EQ(sta.sta_weight(j, k), 0.0);
      continue;
    }
    ASSERT_LE(e, dom.ne);
    ASSERT_EQ(dom.ielg(e), r.sta_elem(j)) << j;
    for (int k = 1; k <= 4; ++k) ASSERT_EQ(sta.sta_weight(j, k), r.sta_weight(j, k)) << j;
    // A linear field of the element's plane is reproduced, except where the point was moved:
    // repaired triangle weights, and on the sphere stations on element borders (their surface
    // positions lie a little off the ellipsoid's nodes), which a quadrilateral clamps.
    const int nn = dom.i34(e);
    bool moved = false;
    for (int k = 1; k <= nn; ++k)
      moved |= sta.sta_weight(j, k) == double(0.01f) || (c.lonlat && sta.sta_weight(j, k) == 0.0);
    if (moved) continue;
    const double origin[3] = {dom.xctr(e), dom.yctr(e), dom.zctr(e)};
    auto plane = [&](double x, double y, double z, double& u, double& v) {
      double w;
      if (c.lonlat)
        project_pt("g2l", x, y, z, origin, dom.eframe.ptr(1, 1, e), u, v, w);
      else
        u = x, v = y;
    };
    auto f = [](double u, double v) { return 3.0 + 0.002 * u - 0.005 * v; };
    double u, v, sum = 0, wsum = 0;
    for (int k = 1; k <= nn; ++k) {
      const int p = dom.elnode(k, e);
      plane(dom.x(p), dom.y(p), dom.z(p), u, v);
      sum += sta.sta_weight(j, k) * f(u, v);
      wsum += sta.sta_weight(j, k);
    }
    plane(sta.sta_x(j), sta.sta_y(j), sta.sta_zloc(j), u, v);
    EXPECT_NEAR(sum, f(u, v), 1e-11) << j;
    EXPECT_NEAR(wsum, 1.0, 1e-14) << j;
  }
  EXPECT_EQ(outside, 2);

  // The run log: one line per station outside, then the end of the phase; nine files.
  const auto log = mirror_lines();
  std::vector<std::string> want;
  for (int j = 1; j <= n; ++j)
    if (r.sta_elem(j) == 0) want.push_back(ff("Station pts outside domain:", j));
  want.push_back(ff("done preparing station outputs"));
  EXPECT_EQ(log, want);
  for (int k = 1; k <= 9; ++k) EXPECT_TRUE(std::filesystem::exists("outputs/staout_" + std::to_string(k)));
}

INSTANTIATE_TEST_SUITE_P(
    Grids, StationSearch,
    ::testing::Values(GridCase{"tri_jitter", fx::ElemKind::triangles, false, 0.2, true},
                      GridCase{"mixed_jitter", fx::ElemKind::mixed, false, 0.2, false},
                      GridCase{"quads", fx::ElemKind::quads, false, 0.15, true},
                      GridCase{"mixed_lonlat", fx::ElemKind::mixed, true, 0.1, true}),
    case_name);

class StationTable : public SplitGrid {
 protected:
  void SetUp() override {
    setup(GridCase{"tri", fx::ElemKind::triangles, false, 0.0, true}, 100.0);
    open_logs();
    param.iout_sta = 1;
    param.ihot = 0;
  }
  // Holder of station j: its global element (0 when none), the same on every process.
  int holder(int j) {
    int mine = sta.sta_elem(j) > 0 ? dom.ielg(sta.sta_elem(j)) : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_SUM, par.comm);
    return all;
  }
  // Weights of station j from its holder, on every process.
  std::vector<double> weights(int j) {
    std::vector<double> w(4, 0.0), all(4);
    if (sta.sta_elem(j) > 0)
      for (int k = 1; k <= 4; ++k) w[k - 1] = sta.sta_weight(j, k);
    MPI_Allreduce(w.data(), all.data(), 4, MPI_DOUBLE, MPI_SUM, par.comm);
    return all;
  }
};

TEST_F(StationTable, CountUpToTheElementCount) {
  std::vector<Pt> pts(static_cast<std::size_t>(grid_.ne()), Pt{50.0, 50.0});
  write_on_rank0("station.in", station_text(pts));
  init_stations();
  EXPECT_EQ(sta.nout_sta, grid_.ne());
  pts.push_back({50.0, 50.0});
  write_on_rank0("station.in", station_text(pts));
  EXPECT_EQ(abort_message([] { init_stations(); }), "MAIN: too many stations");
  write_on_rank0("station.in", "1 1 1 1 1 1 1 1 1\n-3\n");
  EXPECT_EQ(abort_message([] { init_stations(); }),
            "input error: file station.in, line 2: the number of stations must not be negative: -3");
}

TEST_F(StationTable, SharedSideToleranceRepairAndOutside) {
  // Cell (0, 0) is split along one diagonal; its midpoint lies on the side the two triangles of
  // the cell share. The south side of the cell belongs to one triangle whose third node is
  // 100 m up; points below that side's midpoint give that node the coordinate -y / 100.
  int e1 = 1, e2 = 2;
  const std::vector<Pt> pts = {{50.0, 50.0}, {50.0, -5e-5 * 100}, {50.0, -2e-4 * 100}};
  write_on_rank0("station.in", station_text(pts));
  init_stations();
  EXPECT_EQ(holder(1), std::min(e1, e2));
  EXPECT_NE(holder(2), 0);
  const std::vector<double> w = weights(2);
  for (int k = 0; k < 3; ++k) EXPECT_GE(w[k], double(0.01f)) << k;
  EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-15);
  EXPECT_EQ(std::count(w.begin(), w.begin() + 3, double(0.01f)), 1);
  EXPECT_EQ(holder(3), 0);
  const auto log = mirror_lines();
  EXPECT_EQ(log, (std::vector<std::string>{ff("Station pts outside domain:", 3),
                                           ff("done preparing station outputs")}));
}

TEST_F(StationTable, FilesReplacedOnColdAndFirstKindHotStartKeptOnTheSecond) {
  write_on_rank0("station.in", station_text({{50.0, 50.0}}));
  for (int ihot : {0, 1, 2}) {
    SCOPED_TRACE("ihot " + std::to_string(ihot));
    for (int k = 1; k <= 9; ++k) write_on_rank0("outputs/staout_" + std::to_string(k), "old record\n");
    param.ihot = ihot;
    init_stations();
    close_units(unit_staout + 1, unit_staout + 9);
    parallel_barrier();
    for (int k = 1; k <= 9; ++k)
      EXPECT_EQ(korvel::test::read_file("outputs/staout_" + std::to_string(k)),
                ihot == 2 ? "old record\n" : "");
    parallel_barrier();
  }
  // The second kind of hot start needs the files.
  if (par.myrank == 0) std::filesystem::remove("outputs/staout_4");
  parallel_barrier();
  param.ihot = 2;
  if (par.myrank == 0) {
    EXPECT_EQ(abort_message([] { init_stations(); }),
              "cannot open file outputs/staout_4 (No such file or directory)");
  } else {
    init_stations();
  }
}

}  // namespace
