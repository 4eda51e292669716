// Global output phase of the step: which fields go into a record, from which model arrays,
// under which switch, and when the output file changes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/output_file.hpp"
#include "runtime/netcdf_file.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::TempDir;

namespace {

// A value of source array `src` that encodes item, level, component (or tracer) and step, and
// that float does not hold exactly.
double coded(int src, int item, int level, int comp, int step) {
  return 100.0 * src + item + 0.01 * level + 0.1 * comp + 1e-4 * step + 1.0 / 3.0;
}

// One output as the file must hold it: name, i23d, ivs, the source code of each component and
// the component (row or tracer) of that source.
struct Want {
  const char* name;
  int i23d, ivs;
  int src, comp1, comp2;
};

// Source codes of the model arrays.
enum Src {
  s_wetdry = 1, s_zcor, s_eta2, s_pres, s_airt, s_shum, s_srad, s_flsu, s_fllu, s_radu, s_radd,
  s_flux, s_evap, s_prcp, s_bdrc, s_windu, s_windv, s_wist, s_dahv, s_vert, s_trnd, s_rho,
  s_dfh, s_dfv, s_q2, s_xl, s_uu, s_vv, s_su2, s_sv2, s_we, s_trel
};

// The table of outputs 3..31 in switch order (a two-component field from two arrays has its
// second source in comp2 as a negative code).
const std::vector<Want> switched = {
    {"elev", 1, 1, s_eta2, 1, 0},           {"air_pressure", 1, 1, s_pres, 1, 0},
    {"air_temperature", 1, 1, s_airt, 1, 0}, {"specific_humidity", 1, 1, s_shum, 1, 0},
    {"solar_radiation", 1, 1, s_srad, 1, 0}, {"sensible_flux", 1, 1, s_flsu, 1, 0},
    {"latent_heat", 1, 1, s_fllu, 1, 0},     {"upward_longwave", 1, 1, s_radu, 1, 0},
    {"downward_longwave", 1, 1, s_radd, 1, 0}, {"total_heat_flux", 1, 1, s_flux, 1, 0},
    {"evaporation", 1, 1, s_evap, 1, 0},     {"precipitation", 1, 1, s_prcp, 1, 0},
    {"bottom_drag_coef", 1, 1, s_bdrc, 1, 0}, {"wind_speed", 1, 2, s_windu, 1, -s_windv},
    {"wind_stress", 1, 2, s_wist, 1, 2},     {"dahv", 1, 2, s_dahv, 1, 2},
    {"vertical_velocity", 2, 1, s_vert, 1, 0}, {"temp", 2, 1, s_trnd, 1, 0},
    {"salt", 2, 1, s_trnd, 2, 0},            {"water_density", 2, 1, s_rho, 1, 0},
    {"diffusivity", 2, 1, s_dfh, 1, 0},      {"viscosity", 2, 1, s_dfv, 1, 0},
    {"TKE", 2, 1, s_q2, 1, 0},               {"mixing_length", 2, 1, s_xl, 1, 0},
    {"hvel", 2, 2, s_uu, 1, -s_vv},          {"hvel_side", 8, 2, s_su2, 1, -s_sv2},
    {"wvel_elem", 5, 1, s_we, 1, 0},         {"temp_elem", 6, 1, s_trel, 1, 0},
    {"salt_elem", 6, 1, s_trel, 2, 0}};

constexpr int nvrt = 3, ntr = 3;

// A small subdomain (5 of 7 nodes, 4 of 6 elements, 8 of 11 sides, 3 levels, three tracers)
// with every output field filled; restores the process-wide state afterwards.
struct PhaseCase {
  Subdomain d = dom;
  Settings s = param;
  RunState r = run;
  VgridState v = vgrid;
  ModelFields f = fld;
  AirForcing a = air;
  LevelsState l = lev;
  FrictionMixing m = mix;
  RunningMaxima x = maxima;
  int rank = par.myrank;
  TempDir dir;
  PhaseCase() {
    std::filesystem::create_directory("outputs");
    dom.np = 5, dom.npa = 7, dom.ne = 4, dom.nea = 6, dom.ns = 8, dom.nsa = 11;
    vgrid.nvrt = nvrt;
    param.nspool = 2, param.ihfskip = 6, param.dt = 90.0, param.ntracers = ntr;
    for (int i = 1; i <= 29; ++i) param.out_on(i) = 1;
    run.ifile = 1;
    par.myrank = 0;
    lev.idry_e.resize(dom.nea);
    for (auto* p : {&air.air_pressure, &air.air_temperature, &air.specific_humidity,
                    &air.solar_radiation, &air.sensible_flux, &air.latent_heat,
                    &air.upward_longwave, &air.downward_longwave, &air.total_heat_flux,
                    &air.evaporation, &air.precipitation, &mix.bottom_drag_coef, &fld.eta2,
                    &air.wind_u, &air.wind_v})
      p->resize(dom.npa);
    air.wind_stress.resize(2, dom.npa);
    maxima.dahv.resize(2, dom.npa);
    for (auto* p : {&lev.zcor, &fld.vertical_velocity, &fld.water_density, &mix.dfh, &mix.dfv,
                    &mix.q2, &mix.xl, &fld.uu_node, &fld.vv_node})
      p->resize(nvrt, dom.npa);
    fld.su2.resize(nvrt, dom.nsa);
    fld.sv2.resize(nvrt, dom.nsa);
    fld.we.resize(nvrt, dom.nea);
    fld.tr_nd.resize(ntr, nvrt, dom.npa);
    fld.tr_el.resize(ntr, nvrt, dom.nea + 2);  // both ghost tiers
  }
  ~PhaseCase() {
    outfile.file.close();
    dom = d, param = s, run = r, vgrid = v, fld = f, air = a, lev = l, mix = m, maxima = x;
    par.myrank = rank;
  }
  // Every field's values at step `it`.
  void fill(int it) {
    for (int i = 1; i <= dom.nea; ++i) lev.idry_e(i) = (i + it) % 2;
    const std::pair<Array1<double>*, int> flat[] = {
        {&fld.eta2, s_eta2}, {&air.air_pressure, s_pres}, {&air.air_temperature, s_airt},
        {&air.specific_humidity, s_shum}, {&air.solar_radiation, s_srad},
        {&air.sensible_flux, s_flsu}, {&air.latent_heat, s_fllu}, {&air.upward_longwave, s_radu},
        {&air.downward_longwave, s_radd}, {&air.total_heat_flux, s_flux},
        {&air.evaporation, s_evap}, {&air.precipitation, s_prcp},
        {&mix.bottom_drag_coef, s_bdrc}, {&air.wind_u, s_windu}, {&air.wind_v, s_windv}};
    for (auto [p, src] : flat)
      for (int i = 1; i <= static_cast<int>(p->size()); ++i) (*p)(i) = coded(src, i, 1, 1, it);
    for (int i = 1; i <= dom.npa; ++i)
      for (int c = 1; c <= 2; ++c) {
        air.wind_stress(c, i) = coded(s_wist, i, 1, c, it);
        maxima.dahv(c, i) = coded(s_dahv, i, 1, c, it);
      }
    const std::pair<Array2<double>*, int> layered[] = {
        {&lev.zcor, s_zcor}, {&fld.vertical_velocity, s_vert}, {&fld.water_density, s_rho},
        {&mix.dfh, s_dfh}, {&mix.dfv, s_dfv}, {&mix.q2, s_q2}, {&mix.xl, s_xl},
        {&fld.uu_node, s_uu}, {&fld.vv_node, s_vv}, {&fld.su2, s_su2}, {&fld.sv2, s_sv2},
        {&fld.we, s_we}};
    for (auto [p, src] : layered)
      for (int i = 1; i <= static_cast<int>(p->extent(2)); ++i)
        for (int k = 1; k <= nvrt; ++k) (*p)(k, i) = coded(src, i, k, 1, it);
    for (auto [p, src] : {std::pair{&fld.tr_nd, s_trnd}, std::pair{&fld.tr_el, s_trel}})
      for (int i = 1; i <= static_cast<int>(p->extent(3)); ++i)
        for (int k = 1; k <= nvrt; ++k)
          for (int t = 1; t <= ntr; ++t) (*p)(t, k, i) = coded(src, i, k, t, it);
  }
  void run_steps(int n) {
    fill_nc_header(0);
    for (int it = 1; it <= n; ++it) {
      run.it = it;
      fill(it);
      step_global_output();
    }
    close_output_file();
  }
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<std::string> var_names(const NcFile& f) {
  std::vector<std::string> n;
  for (int v = 0; v < f.nvars(); ++v) n.push_back(f.inq_var(v).name);
  return n;
}

// Checks variable `w` of file f: layout code, vector mark, and the values of every record
// (steps[r]) as float of the model's values of the resident items.
void expect_field(const NcFile& f, const Want& w, const std::vector<int>& steps) {
  SCOPED_TRACE(w.name);
  const int id = f.var_id(w.name);
  EXPECT_EQ(f.get_att_int(id, "i23d"), w.i23d);
  EXPECT_EQ(f.get_att_int(id, "ivs"), w.ivs);
  const int count = w.i23d <= 3 ? dom.np : w.i23d <= 6 ? dom.ne : dom.ns;
  const int levels = w.i23d % 3 == 1 ? 1 : nvrt;
  const auto shape = f.var_shape(id);
  ASSERT_EQ(shape.at(0), steps.size());
  ASSERT_EQ(shape.at(1), static_cast<std::size_t>(count));
  std::vector<float> all(steps.size() * count * levels * w.ivs);
  f.get_var(id, all.data());
  std::size_t at = 0;
  int bad = 0;
  for (int it : steps)
    for (int i = 1; i <= count; ++i)
      for (int k = 1; k <= levels; ++k)
        for (int c = 1; c <= w.ivs; ++c) {
          const int src = c == 2 && w.comp2 < 0 ? -w.comp2 : w.src;
          const int comp = c == 1 ? w.comp1 : (w.comp2 < 0 ? 1 : w.comp2);
          double v = coded(src, i, k, comp, it);
          if (w.src == s_wetdry) v = (i + it) % 2;
          if (!same_bits(all[at++], static_cast<float>(v))) ++bad;
        }
  EXPECT_EQ(bad, 0);
}

}  // namespace

// nspool 2, ihfskip 6, 10 steps: file 1 holds steps 2, 4, 6 as records 1-3, file 2 steps 8
// and 10; every output in table order, with its layout and the model's values.
TEST(StepGlobalOutput, EveryOutputInOrderAndFileChange) {
  PhaseCase c;
  c.run_steps(10);
  EXPECT_EQ(run.ifile, 2);
  std::vector<std::string> want_names = {"time", "wetdry_elem", "zcor"};
  for (const auto& w : switched) want_names.push_back(w.name);
  for (int file : {1, 2}) {
    SCOPED_TRACE("file " + std::to_string(file));
    const std::vector<int> steps = file == 1 ? std::vector<int>{2, 4, 6} : std::vector<int>{8, 10};
    NcFile f = NcFile::open("outputs/kvlout_0000_" + std::to_string(file) + ".nc");
    EXPECT_EQ(var_names(f), want_names);
    std::vector<float> t(steps.size());
    ASSERT_EQ(f.dim_len("time"), steps.size());
    f.get_var(f.var_id("time"), t.data());
    for (std::size_t r = 0; r < steps.size(); ++r) EXPECT_EQ(t[r], float(steps[r] * 90.0));
    expect_field(f, {"wetdry_elem", 4, 1, s_wetdry, 1, 0}, steps);
    expect_field(f, {"zcor", 2, 1, s_zcor, 1, 0}, steps);
    for (const auto& w : switched) expect_field(f, w, steps);
  }
  EXPECT_FALSE(std::filesystem::exists("outputs/kvlout_0000_3.nc"));
}

// Only a switch of exactly 1 turns an output on; "wetdry_elem" and "zcor" are in every record.
// A step that is a multiple of ihfskip but not of nspool writes nothing and still changes file.
TEST(StepGlobalOutput, SwitchesAndFileChangeWithoutRecord) {
  PhaseCase c;
  for (int i = 1; i <= 29; ++i) param.out_on(i) = 0;
  param.out_on(1) = 2;   // "elev"
  param.out_on(19) = 1;  // "salt"
  param.nspool = 4, param.ihfskip = 6;
  c.run_steps(6);
  EXPECT_EQ(run.ifile, 2);
  NcFile f = NcFile::open("outputs/kvlout_0000_1.nc");
  EXPECT_EQ(var_names(f), (std::vector<std::string>{"time", "wetdry_elem", "zcor", "salt"}));
  EXPECT_EQ(f.dim_len("time"), 1u);
  expect_field(f, switched[18], {4});
  NcFile g = NcFile::open("outputs/kvlout_0000_2.nc");
  EXPECT_EQ(var_names(g), std::vector<std::string>{"time"});
  EXPECT_EQ(g.dim_len("time"), 0u);
}
