// A cold start forced by gridded air and radiation datasets with the heat budget on (nws 2,
// ihconsv 1) and a regional second air source over part of the grid: the run log holds the
// settings blocks of the air fields and of the radiation, in that order, and the air fields and
// surface fluxes written by the run, gathered by global number, are the same bits on 1, 2 and 3
// processes.
// korvel-processors: 3
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "fixtures/sflux_files.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

namespace fx = korvel::fixtures;
using korvel::test::SfluxFileSpec;

namespace {

// Smooth fields of position and record over a regular dataset grid; `shift` sets a regional
// source apart from the wide one.
SfluxFileSpec dataset(double lon0, double lat0, int nx, int ny, double step, double shift,
                      bool radiation) {
  SfluxFileSpec s = korvel::test::regular_sflux_grid(nx, ny, lon0, lat0, step, step);
  s.times = {0.0, 0.25, 0.5};
  auto lon = s.lon, lat = s.lat;
  auto field = [=](double mean, double a, double b) {
    return [=](int rec, int i, int j) {
      return mean + shift * mean * 1e-2 + a * std::sin(40.0 * lon(i, j) + rec) +
             b * std::cos(30.0 * lat(i, j) - rec);
    };
  };
  if (radiation)
    s.fields = {{"dlwrf", field(320.0, 10.0, 5.0)}, {"dswrf", field(400.0, 100.0, 50.0)}};
  else
    s.fields = {{"uwind", field(4.0, 3.0, 1.0)},        {"vwind", field(-2.0, 2.0, 2.0)},
                {"prmsl", field(101000.0, 300.0, 50.0)}, {"stmp", field(285.0, 3.0, 2.0)},
                {"spfh", field(0.006, 0.001, 0.0005)}};
  return s;
}

std::map<std::string, std::string> case_inputs() {
  fx::ParamFile p = fx::ParamFile().set("nws", 2).set("ihconsv", 1).set("wtiminc", 100.0)
                        .steps(6, 100.0).set("nspool", 2);
  for (const char* out : {"pres", "airt", "shum", "srad", "flsu", "fllu", "radu", "radd", "flux",
                          "wind", "wist"})
    p.set(out, 1);
  const fx::GridSpec spec;  // 4 x 3 cells of 100 m
  const fx::Grid g = fx::make_grid(spec);
  auto f = fx::case_files(p, spec);
  // The same grid in longitude and latitude, 0.01 degree cells from (-75, 35).
  fx::GridSpec ll = spec;
  ll.lonlat = true;
  f["hgrid.ll"] = fx::hgrid_text(fx::make_grid(ll));
  const std::vector<double> n(static_cast<std::size_t>(g.np()), 0.0);
  f["albedo.gr3"] = fx::gr3_text(g, std::vector<double>(n.size(), 0.1));
  f["watertype.gr3"] = fx::gr3_text(g, std::vector<double>(n.size(), 1.0));
  std::vector<double> angle(n.size());
  for (std::size_t i = 0; i < angle.size(); ++i) angle[i] = 5.0 + 0.5 * static_cast<double>(i);
  f["windrot_geo2proj.gr3"] = fx::gr3_text(g, angle);
  f["sflux/sflux_inputs.txt"] = "&sflux_inputs\n/\n";
  korvel::test::TempDir tmp(false);
  auto put = [&](const std::string& prefix, const SfluxFileSpec& s) {
    const std::string path = (tmp.path() / korvel::test::sflux_file_path(prefix, 1)).string();
    korvel::test::write_sflux_file(path, s);
    f[korvel::test::sflux_file_path(prefix, 1)] = korvel::test::read_file(path);
  };
  put("sflux_air_1", dataset(-76.0, 34.0, 9, 9, 0.25, 0.0, false));
  // The regional source covers the two western columns of nodes only.
  put("sflux_air_2", dataset(-75.005, 34.995, 3, 5, 0.01, 1.0, false));
  put("sflux_rad_1", dataset(-76.0, 34.0, 9, 9, 0.25, 0.0, true));
  return f;
}

TEST(SfluxRun, BlocksInOrderAndTheSameFieldsOnOneToThreeProcesses) {
  const auto files = case_inputs();
  korvel::test::Merged first;
  for (int nproc = 1; nproc <= 3; ++nproc) {
    SCOPED_TRACE(std::to_string(nproc) + " processes");
    const auto r = korvel::test::run_korvel(files, nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string& log = r.file("mirror.out");
    const auto air = log.find("\nget_wind: sflux_inputs\n  start_year             = 2000\n");
    const auto rad = log.find("\nget_rad:  sflux_inputs\n  start_year             = 2000\n");
    const auto stepping = log.find(" time stepping begins...");
    ASSERT_NE(air, std::string::npos) << log;
    ASSERT_NE(rad, std::string::npos) << log;
    EXPECT_LT(air, rad);
    EXPECT_LT(rad, stepping);
    EXPECT_EQ(log.find("get_wind: sflux_inputs", air + 2), std::string::npos);  // once
    EXPECT_EQ(log.find("get_rad:  sflux_inputs", rad + 2), std::string::npos);
    EXPECT_NE(log.find(" heat budge model completes...", stepping), std::string::npos);
    const auto m = korvel::test::merge_outputs(r, nproc, 1);
    if (nproc == 1) {
      first = m;
      // The air records and the surface fluxes reach the outputs, none of them all zero.
      for (const char* name : {"air_pressure", "air_temperature", "specific_humidity",
                               "solar_radiation", "sensible_flux", "latent_heat",
                               "upward_longwave", "downward_longwave", "total_heat_flux",
                               "wind_speed", "wind_stress"}) {
        ASSERT_EQ(m.count(name), 1u) << name;
        bool nonzero = false;
        for (const auto& [rec, items] : m.at(name).at(1))
          for (const auto& [node, v] : items)
            for (const float x : v) nonzero = nonzero || x != 0.0f;
        EXPECT_TRUE(nonzero) << name;
      }
      continue;
    }
    ASSERT_EQ(m.size(), first.size());
    for (const auto& [name, files_of] : first) {
      const auto& a = files_of.at(1);
      const auto& b = m.at(name).at(1);
      ASSERT_EQ(a.size(), b.size()) << name;
      for (const auto& [rec, items] : a)
        for (const auto& [g, v] : items) {
          const auto& w = b.at(rec).at(g);
          ASSERT_EQ(v.size(), w.size());
          ASSERT_EQ(std::memcmp(v.data(), w.data(), v.size() * sizeof(float)), 0)
              << name << " record " << rec << " item " << g;
        }
    }
  }
}

}  // namespace
