// A closed 10 km x 1 km basin, 10 m deep and frictionless, released from
// eta = 0.01 cos(pi x / L): its period and damping against the long-wave theory, and the
// conservation records "total.dat", "total_TR.dat" and "flux.dat" on one to four processes.
// The basin has 20 cells along it (40 per wavelength of the mode: the period is 0.1 % from the
// continuous one, the damping that of the time stepping), one or two across, so that five
// periods stay short in the checked build.
// korvel-processors: 4
// korvel-validation: Grids/Seiche.*
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "grid_measures.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::merge_outputs;
using korvel::test::run_korvel;

namespace {

constexpr double L = 10000.0, W = 1000.0, H = 10.0, A0 = 0.01, dt = 20.0;
const double period = 2 * L / std::sqrt(9.81 * H);  // 2019.3 s

GridSpec basin(ElemKind kind, int nx, int ny) {
  GridSpec g;
  g.nx = nx, g.ny = ny;
  g.dx = L / g.nx, g.dy = W / g.ny;
  g.kind = kind;
  g.open_sides = 0;
  g.depth = [](double, double) { return H; };
  return g;
}

// The inputs of the basin released from the tilted surface, frictionless, without Coriolis.
std::map<std::string, std::string> seiche_files(const GridSpec& g, int nvrt, const ParamFile& p) {
  const Grid grid = korvel::fixtures::make_grid(g);
  std::vector<double> eta0(static_cast<std::size_t>(grid.np()));
  for (std::size_t i = 0; i < eta0.size(); ++i) eta0[i] = A0 * std::cos(M_PI * grid.x[i] / L);
  auto files = case_files(p, g);
  files["vgrid.in"] = korvel::test::sigma_levels(grid, nvrt);
  files["elev.ic"] = korvel::fixtures::gr3_text(grid, eta0, "elev.ic");
  files["drag.gr3"] = korvel::fixtures::gr3_text(grid, std::vector<double>(eta0.size(), 0.0));
  return files;
}

ParamFile seiche_param(int steps) {
  return ParamFile().steps(steps, dt).set("nramp", 0).set("ibcc", 1).set("ic_elev", 1)
      .set("ncor", 0).set("coriolis", 0.0).set("thetai", 0.6).set("ihfskip", steps);
}

// The numbers of a text record.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// ---------------------------------------------------------------------------------------------
// Period and damping: with theta-weighting the mode of angular frequency w decays by |G| per
// step, |G|^2 = (1 + (1 - theta)^2 w^2 dt^2) / (1 + theta^2 w^2 dt^2).

struct SeicheCase {
  const char* name;
  ElemKind kind;
  int nvrt;
  int nx, ny;  // cells along and across the basin
};
void PrintTo(const SeicheCase& c, std::ostream* os) { *os << c.name; }

class Seiche : public ::testing::TestWithParam<SeicheCase> {};

TEST_P(Seiche, PeriodAndDampingOfTheLongWave) {
  const SeicheCase& c = GetParam();
  const int steps = 530;  // a little beyond five periods
  // A long run: the limit of a run is raised to what the test's own limit leaves.
  const auto files = seiche_files(basin(c.kind, c.nx, c.ny), c.nvrt, seiche_param(steps).set("nspool", 1));
  const auto r = run_korvel(files, 2, {}, true, {}, 560);
  ASSERT_EQ(r.status, 0) << r.out;
  const Grid grid = korvel::fixtures::make_grid(basin(c.kind, c.nx, c.ny));
  int corner = 0;  // the node at (0, 0)
  for (int i = 1; i <= grid.np(); ++i)
    if (grid.x[static_cast<std::size_t>(i - 1)] == 0.0 && grid.y[static_cast<std::size_t>(i - 1)] == 0.0) corner = i;
  ASSERT_GT(corner, 0);
  const auto m = merge_outputs(r, 2, 1);
  const auto& rec = m.at("elev").at(1);
  ASSERT_EQ(rec.size(), static_cast<std::size_t>(steps));
  std::vector<double> eta{A0};  // eta[n] at time n dt
  for (int n = 0; n < steps; ++n) eta.push_back(rec.at(n).at(corner).at(0));

  // Zero crossings over five periods fall a half period apart.
  std::vector<double> crossings;
  for (std::size_t n = 1; n < eta.size() && n * dt <= 5 * period; ++n)
    if ((eta[n - 1] > 0) != (eta[n] > 0))
      crossings.push_back((n - 1 + eta[n - 1] / (eta[n - 1] - eta[n])) * dt);
  ASSERT_EQ(crossings.size(), 10u);
  const double measured = 2 * (crossings.back() - crossings.front()) / 9;
  EXPECT_NEAR(measured, period, 0.01 * period);

  // The crest after five periods.
  double crest = 0.0;
  for (std::size_t n = 0; n < eta.size(); ++n)
    if (std::abs(n * dt - 5 * period) <= period / 8) crest = std::max(crest, eta[n]);
  const double w2 = std::pow(2 * M_PI / period * dt, 2), th = 0.6;
  const double g2 = (1 + (1 - th) * (1 - th) * w2) / (1 + th * th * w2);
  const double want = A0 * std::pow(std::sqrt(g2), 5 * period / dt);
  EXPECT_NEAR(crest, want, 0.02 * want) << "after " << 5 * period / dt << " steps";
}

INSTANTIATE_TEST_SUITE_P(Grids, Seiche,
                         ::testing::Values(SeicheCase{"Triangles2", ElemKind::triangles, 2, 20, 2},
                                           SeicheCase{"Triangles20", ElemKind::triangles, 20, 20, 1},
                                           SeicheCase{"Quads2", ElemKind::quads, 2, 20, 2},
                                           SeicheCase{"Quads20", ElemKind::quads, 20, 20, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The conservation check: uniform temperature 15 and salinity 30, flux regions by column of
// cells (region c + 1 counts the flux across the line between columns c and c + 1). The
// process borders cut across the basin, partly along those lines: a shared side counted twice
// or not at all would change "flux.dat".

TEST(SeicheBudget, RecordsOnOneToFourProcesses) {
  const int steps = 100, spool = 25;
  const GridSpec g = basin(ElemKind::triangles, 20, 2);
  const Grid grid = korvel::fixtures::make_grid(g);
  ParamFile p = seiche_param(steps).set("nspool", spool).set("consv_check", 1).set("itransport", 1);
  auto files = seiche_files(g, 3, p);
  files["temp.ic"] = korvel::fixtures::gr3_text(grid, std::vector<double>(static_cast<std::size_t>(grid.np()), 15.0));
  files["salt.ic"] = korvel::fixtures::gr3_text(grid, std::vector<double>(static_cast<std::size_t>(grid.np()), 30.0));
  std::vector<double> column(static_cast<std::size_t>(grid.ne()));
  for (int e = 1; e <= grid.ne(); ++e) {
    double xc = 0.0;
    const int n = grid.i34[static_cast<std::size_t>(e - 1)];
    for (int q = 1; q <= n; ++q) xc += grid.x[static_cast<std::size_t>(grid.node(e, q) - 1)] / n;
    column[static_cast<std::size_t>(e - 1)] = 1 + std::floor(xc / g.dx);
  }
  files["fluxflag.prop"] = korvel::fixtures::prop_text(grid, column);

  const std::vector<double> area = korvel::test::element_areas(grid);
  const double rho0 = std::stod(p.get("rho0"));
  std::map<std::string, std::string> first;
  for (int np = 1; np <= 4; ++np) {
    const auto r = run_korvel(files, np);
    ASSERT_EQ(r.status, 0) << r.out;
    if (np > 1) {
      for (const char* name : {"total.dat", "total_TR.dat", "flux.dat"})
        EXPECT_EQ(r.file(name), first.at(name)) << name << " on " << np << " processes";
      continue;
    }
    for (const char* name : {"total.dat", "total_TR.dat", "flux.dat"}) first[name] = r.file(name);
    auto total = lines_of(r.file("total.dat"));
    const auto tr = lines_of(r.file("total_TR.dat"));
    const auto flux = lines_of(r.file("flux.dat"));
    ASSERT_EQ(total.size(), steps + 1u);  // the header, then a record per step
    total.erase(total.begin());
    ASSERT_EQ(tr.size(), static_cast<std::size_t>(steps));
    ASSERT_EQ(flux.size(), static_cast<std::size_t>(steps));

    // The volume stays; the tracer totals are the uniform values times the volume.
    const double b1 = numbers(total[0]).at(1);
    EXPECT_NEAR(b1, L * W * H, 1e-6 * L * W * H);
    for (int it = 1; it <= steps; ++it) {
      const auto t = numbers(total[static_cast<std::size_t>(it - 1)]);
      const auto s = numbers(tr[static_cast<std::size_t>(it - 1)]);
      ASSERT_EQ(t.size(), 8u);
      ASSERT_EQ(s.size(), 3u);
      EXPECT_NEAR(t[0], it * dt / 86400.0, 1e-12);
      EXPECT_NEAR(t[1], b1, 1e-12 * b1) << "step " << it;
      EXPECT_NEAR(s[1], 15.0 * t[1], 1e-12 * 15.0 * t[1]) << "step " << it;
      EXPECT_NEAR(s[2], 30.0 * t[1], 1e-12 * 30.0 * t[1]) << "step " << it;
      EXPECT_EQ(t[5], t[3] + t[4]);
    }

    // The potential energy from the elevation records of steps 25, 50, 75, 100.
    const auto m = merge_outputs(r, 1, 1);
    const auto& rec = m.at("elev").at(1);
    ASSERT_EQ(rec.size(), static_cast<std::size_t>(steps / spool));
    for (int q = 0; q < steps / spool; ++q) {
      std::vector<float> eta(static_cast<std::size_t>(grid.np()));
      for (const auto& [node, v] : rec.at(q)) eta[static_cast<std::size_t>(node - 1)] = v.at(0);
      double b3 = 0.0;
      for (int e = 1; e <= grid.ne(); ++e) {
        const double mean = korvel::test::element_mean(grid, e, eta);
        b3 += 4.905 * rho0 * area[static_cast<std::size_t>(e - 1)] * mean * mean;
      }
      const double got = numbers(total[static_cast<std::size_t>((q + 1) * spool - 1)]).at(3);
      EXPECT_NEAR(got, b3, 1e-6 * b3) << "step " << (q + 1) * spool;
    }

    // Region 1 receives nothing; every line across the basin carries a flux.
    for (const auto& l : flux) {
      const auto f = numbers(l);
      ASSERT_EQ(f.size(), g.nx + 1u);
      EXPECT_EQ(f[1], 0.0);
    }
    const auto last = numbers(flux.back());
    for (int c = 2; c <= g.nx; ++c) EXPECT_NE(last[static_cast<std::size_t>(c)], 0.0) << "region " << c;
  }
}

}  // namespace
