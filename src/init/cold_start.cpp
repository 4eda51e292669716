// Cold start (phase 25 of the initialisation, on every start): bottom levels of the fully wet
// grid, the initial elevation and velocities, the first wet/dry state, the drag roughness,
// temperature and salinity (profile "ts.ic" or node files "temp.ic"/"salt.ic"), then the
// tracers of the other modules and the closing log lines.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "init/init_locals.hpp"
#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "runtime/node_files.hpp"
#include "numerics/levels.hpp"
#include "numerics/splines.hpp"
#include "numerics/zonal_flow.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_reader.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/tsic_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// Elevation, velocities, first levels and the roughness of the drag law.
void cold_start_elevation() {
  const int npa = dom.npa, nvrt = vgrid.nvrt;
  // Scratch for the heights of one column, which are thrown away; at least one element is
  // allocated whatever nvrt is.
  std::vector<double> ztmp(static_cast<std::size_t>(nvrt > 0 ? nvrt : 1));

  // Bottom levels with every node wet: the huge elevation makes them depend on depth alone.
  fld.eta2.fill(1e10);
  for (int i = 1; i <= npa; ++i) zcoor(2, i, lev.node_bottom_init(i), ztmp.data());

  // Both branches first replace the 1e10 used above, which must not reach the level computation; a
  // node the file reader does not set stays at 0.
  if (init_local.ic_elev == 1) {
    fld.eta2.fill(0.0);
    read_node_file("elev.ic", "", 3, accept_any,
                   [](int j, const double* v) { fld.eta2(j) = v[2]; });
  } else {
    fld.eta2.fill(0.0);
  }

  fld.su2.fill(0.0);
  fld.sv2.fill(0.0);
  fld.we.fill(0.0);
  // Comes after the zero fill, which would otherwise wipe out velocities set here.
  if (init_local.izonal5 != 0) init_zonal_flow();

  // Needs the elevation set above. The dry flags, bottom indices and heights are read by the
  // roughness loop and by the tracer set-up later in this phase.
  if (param.inunfl == 0)
    levels0(0, 0);
  else
    levels1(0, 0);

  if (param.bfric == 0) {
    for (int i = 1; i <= npa; ++i) {
      const int kb = lev.node_bottom(i);
      if (lev.idry(i) == 1 || mix.bottom_drag_coef(i) == 0.0) {
        mix.roughness(i) = 0.0;
        continue;
      }
      // The formula reads level kb + 1, so a wet node with drag needs at least one layer above its
      // bottom level.
      if (kb < 1 || kb >= nvrt)
        abort_ff("Cold start: node has no bottom layer:", dom.iplg(i), kb, nvrt);
      // Solves the logarithmic drag law Cd = (0.4 / ln(dz / z0))^2 for z0, with dz the thickness
      // of the bottom layer. For dz = 1 m and Cd = 0.0025 this gives exp(-0.4 / 0.05) = exp(-8),
      // about 0.00034 m. The constant is the single-precision 0.4 widened to double, so a plain
      // 0.4 would change the last digits.
      mix.roughness(i) = (lev.zcor(kb + 1, i) - lev.zcor(kb, i)) *
                         std::exp(-double(0.4f) / std::sqrt(mix.bottom_drag_coef(i)));
    }
  }
}

// Spline of one profile column evaluated at heights, each clamped into the profile.
void profile_at(const std::vector<double>& zin, const std::vector<double>& yin,
                const std::vector<double>& ypp, int nout, const double* zout, double* yout) {
  const int n = static_cast<int>(zin.size());
  std::vector<double> zc(static_cast<std::size_t>(nout));
  // Heights beyond the profile take its end value, not an extrapolated one: with a profile from
  // -50 to 0, a level at 0.7 gets the value at 0. Relies on zin increasing.
  for (int k = 0; k < nout; ++k) zc[k] = std::min(std::max(zout[k], zin[0]), zin[n - 1]);
  eval_cubic(n, zin.data(), yin.data(), ypp.data(), nout, zc.data(), 0, zin[0], zin[n - 1],
             yout);
}

// Stage A: the mean profile of "ts.ic" and its values at nodes and elements.
void read_ts_profile() {
  // The profile is kept in tsic with heights strictly increasing, so entry nz is the highest
  // point. A value outside the valid ranges or a repeated height stops the run.
  TextReader in("ts.ic");
  int nz = 0;
  in.read(nz);
  if (nz < 2) abort_ff("Change nz_r:", nz);
  tsic.nz_r = nz;
  tsic.tsic_z = Array1<double>(nz);
  tsic.tsic_temp = Array1<double>(nz);
  tsic.tsic_salt = Array1<double>(nz);
  tsic.tsic_spline2 = Array2<double>(nz, 2);
  for (int k = 1; k <= nz; ++k) {
    int id = 0;
    double z = 0, t = 0, s = 0;
    in.read(id, z, t, s);
    if (t < fld.valid_tmin || t > fld.valid_tmax || s < fld.valid_smin || s > fld.valid_smax)
      abort_ff("Initial invalid S,T at", k, t, s);
    if (k >= 2 && tsic.tsic_z(k - 1) >= z) abort_ff("Inverted z-level (0):", k);
    tsic.tsic_z(k) = z;
    tsic.tsic_temp(k) = t;
    tsic.tsic_salt(k) = s;
  }
  // yp is work space. What is kept is tsic_spline2, column 1 for temperature and column 2 for
  // salinity, which profile_at later takes as ypp.
  std::vector<double> yp(static_cast<std::size_t>(nz));
  cubic_sp(nz, &tsic.tsic_z(1), &tsic.tsic_temp(1), 0.0, 0.0, &tsic.tsic_spline2(1, 1),
           yp.data());
  cubic_sp(nz, &tsic.tsic_z(1), &tsic.tsic_salt(1), 0.0, 0.0, &tsic.tsic_spline2(1, 2),
           yp.data());
}

// Fills tr_nd0 at node levels and tr_el at element layers, both straight from the profile instead
// of averaging nodes to elements. The vectors are 0-based copies of the 1-based tsic arrays, so
// t[nz - 1] is the value at the highest point, which dry columns take throughout.
void ts_profile_to_levels() {
  const int nz = tsic.nz_r, nvrt = vgrid.nvrt;
  const std::vector<double> z(&tsic.tsic_z(1), &tsic.tsic_z(1) + nz);
  const std::vector<double> t(&tsic.tsic_temp(1), &tsic.tsic_temp(1) + nz);
  const std::vector<double> s(&tsic.tsic_salt(1), &tsic.tsic_salt(1) + nz);
  const std::vector<double> tpp(&tsic.tsic_spline2(1, 1), &tsic.tsic_spline2(1, 1) + nz);
  const std::vector<double> spp(&tsic.tsic_spline2(1, 2), &tsic.tsic_spline2(1, 2) + nz);
  std::vector<double> h(static_cast<std::size_t>(nvrt)), vt(h.size()), vs(h.size());

  for (int i = 1; i <= dom.npa; ++i) {
    if (lev.idry(i) == 1) {
      for (int k = 1; k <= nvrt; ++k) {
        fld.tr_nd0(1, k, i) = t[nz - 1];
        fld.tr_nd0(2, k, i) = s[nz - 1];
      }
      continue;
    }
    const int kb = lev.node_bottom(i);
    // The profile must reach down to the bed, so for wet nodes the clamping in profile_at acts
    // just above the profile's top.
    if (z[0] > lev.zcor(kb, i)) parallel_abort("MAIN: node depth too big for ts.ic");
    // With nvrt = 10 and kb = 3 there are 8 values: vt[0] belongs to level 3 and vt[7] to level
    // 10.
    const int n = nvrt - kb + 1;
    profile_at(z, t, tpp, n, &lev.zcor(kb, i), vt.data());
    profile_at(z, s, spp, n, &lev.zcor(kb, i), vs.data());
    for (int k = kb; k <= nvrt; ++k) {
      fld.tr_nd0(1, k, i) = vt[k - kb];
      fld.tr_nd0(2, k, i) = vs[k - kb];
    }
    for (int k = 1; k < kb; ++k)
      for (int m = 1; m <= 2; ++m) fld.tr_nd0(m, k, i) = fld.tr_nd0(m, kb, i);
  }

  for (int i = 1; i <= dom.nea; ++i) {
    if (lev.idry_e(i) == 1) {
      for (int k = 1; k <= nvrt; ++k) {
        fld.tr_el(1, k, i) = t[nz - 1];
        fld.tr_el(2, k, i) = s[nz - 1];
      }
      continue;
    }
    const int kb = lev.elem_bottom(i);
    if (z[0] > lev.zcor_elem(kb, i)) parallel_abort("MAIN: ele. depth too big for ts.ic");
    // Layer k lies between levels k - 1 and k, so there is one value fewer than there are levels:
    // with nvrt = 10 and kb = 3, h[0] is the middle of levels 3 and 4 and its result goes to layer
    // 4.
    const int n = nvrt - kb;
    for (int k = kb + 1; k <= nvrt; ++k)
      h[k - kb - 1] = 0.5 * (lev.zcor_elem(k, i) + lev.zcor_elem(k - 1, i));
    if (n > 0) {
      profile_at(z, t, tpp, n, h.data(), vt.data());
      profile_at(z, s, spp, n, h.data(), vs.data());
    }
    for (int k = kb + 1; k <= nvrt; ++k) {
      fld.tr_el(1, k, i) = vt[k - kb - 1];
      fld.tr_el(2, k, i) = vs[k - kb - 1];
    }
    // Without a layer above the bottom there is nothing to copy, and index kb + 1 would lie past
    // nvrt.
    if (kb + 1 <= nvrt)
      for (int k = 1; k <= kb; ++k)
        for (int m = 1; m <= 2; ++m) fld.tr_el(m, k, i) = fld.tr_el(m, kb + 1, i);
  }
}

// Element values of tracer m: the mean over the element's nodes of the layer means.
void tracer_node_to_elem(const Array3<double>& nd, int m) {
  // Averages 2 * nn node values per layer: a triangle with 10, 11, 12 on the upper level and 8, 9,
  // 10 on the lower gives 60 / 6 = 10. Layers below the bed are computed too, so node values must
  // be filled down to level 1. Layer 1 has no level under it and copies layer 2.
  const int nvrt = vgrid.nvrt;
  for (int i = 1; i <= dom.nea; ++i) {
    const int nn = dom.i34(i);
    for (int k = 2; k <= nvrt; ++k) {
      double sum = 0.0;
      for (int j = 1; j <= nn; ++j) {
        const int n = dom.elnode(j, i);
        sum += nd(m, k, n) + nd(m, k - 1, n);
      }
      fld.tr_el(m, k, i) = sum / (2.0 * nn);
    }
    if (nvrt >= 2) fld.tr_el(m, 1, i) = fld.tr_el(m, 2, i);
  }
}

// One node file of temperature or salinity into tr_nd0(m, :, :).
void read_ts_node_file(const char* path, int m, double lo, double hi, const char* message) {
  // The file gives one value per node, used at all levels; the limits lo and hi themselves are
  // accepted.
  const int nvrt = vgrid.nvrt;
  read_node_file(
      path, "", 3,
      [&](int i, const double* v) {
        if (v[2] < lo || v[2] > hi) abort_ff(message, i, v[2]);
      },
      [&](int j, const double* v) {
        for (int k = 1; k <= nvrt; ++k) fld.tr_nd0(m, k, j) = v[2];
      });
}

// Temperature and salinity.
void cold_start_ts() {
  const bool cold = param.ihot == 0;
  const bool barotropic_still = param.ibcc == 1 && param.itransport == 0;
  const int ic = param.flag_ic(1);
  if (cold && !barotropic_still && ic != 1 && ic != 2)
    abort_ff("INIT: unknown initial condition type ic_TEM:", ic);

  // With ibcc_mean = 1 the profile is read even on a hot start. This must precede the branches
  // below: on a cold start the constants or node files then overwrite the profile's values in
  // tr_nd0 and tr_el, while tsic keeps the profile.
  if (param.ibcc_mean == 1 || (cold && ic == 2)) {
    read_ts_profile();
    ts_profile_to_levels();
  }
  if (!cold) return;

  if (barotropic_still) {
    param.flag_ic(1) = 1;
    param.flag_ic(2) = 1;
    for (int i = 1; i <= dom.npa; ++i)
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        fld.tr_nd0(1, k, i) = 10.0;
        fld.tr_nd0(2, k, i) = 0.0;
      }
    for (int i = 1; i <= fld.tr_el.ubound(3); ++i)
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        fld.tr_el(1, k, i) = 10.0;
        fld.tr_el(2, k, i) = 0.0;
      }
  } else if (ic == 1) {
    read_ts_node_file("temp.ic", 1, fld.valid_tmin, fld.valid_tmax, "Initial invalid T at");
    read_ts_node_file("salt.ic", 2, fld.valid_smin, fld.valid_smax, "Initial invalid S at");
    tracer_node_to_elem(fld.tr_nd0, 1);
    tracer_node_to_elem(fld.tr_nd0, 2);
  }
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int m = 1; m <= 2; ++m) fld.tr_nd(m, k, i) = fld.tr_nd0(m, k, i);
}

// Name of the initial-condition file of tracer n of a module: ABC_hvar_1.ic.
std::string tracer_ic_name(const std::string& mod, const char* kind, int n) {
  return mod + kind + std::to_string(n) + ".ic";
}

// Spreads one value per node over all levels of tr_nd; cold_start_other_tracers copies it to
// tr_nd0 afterwards. A negative value stops the run.
void read_tracer_hvar(int itr, const std::string& path) {
  const int nvrt = vgrid.nvrt;
  read_node_file(
      path, "", 3,
      [](int i, const double* v) {
        if (v[2] < 0.0) abort_ff("Initial invalid tracer at:", i, v[2]);
      },
      [&](int j, const double* v) {
        for (int k = 1; k <= nvrt; ++k) fld.tr_nd(itr, k, j) = v[2];
      });
}

// Reads a profile laid out like ts.ic with one value column, but does not require it to reach the
// bed: levels below its lowest height take the lowest value through the clamping in profile_at.
void read_tracer_vvar(int itr, const std::string& path) {
  const int nvrt = vgrid.nvrt;
  TextReader in(path);
  int nz = 0;
  in.read(nz);
  if (nz < 2) abort_ff("Change nz_r2:", nz);
  std::vector<double> z(static_cast<std::size_t>(nz)), y(z.size()), ypp(z.size()),
      yp(z.size());
  for (int k = 1; k <= nz; ++k) {
    int id = 0;
    in.read(id, z[k - 1], y[k - 1]);
    if (y[k - 1] < 0.0) abort_ff("Initial invalid Tr at", k, y[k - 1]);
    if (k >= 2 && z[k - 2] >= z[k - 1]) abort_ff("Inverted z-level (10):", k);
  }
  cubic_sp(nz, z.data(), y.data(), 0.0, 0.0, ypp.data(), yp.data());
  std::vector<double> out(static_cast<std::size_t>(nvrt));
  for (int i = 1; i <= dom.npa; ++i) {
    const int kb = lev.node_bottom(i);
    // A node with bottom index 0 keeps the 0 that cold_start_other_tracers set before the files
    // were read.
    if (kb == 0) continue;
    if (lev.idry(i) == 1) {
      // Dry columns have no computed levels: they take the highest profile value.
      for (int k = 1; k <= nvrt; ++k) fld.tr_nd(itr, k, i) = y[nz - 1];
      continue;
    }
    profile_at(z, y, ypp, nvrt - kb + 1, &lev.zcor(kb, i), out.data());
    for (int k = kb; k <= nvrt; ++k) fld.tr_nd(itr, k, i) = out[k - kb];
    // Levels below the bed need a value because tracer_node_to_elem averages node levels from 1
    // up.
    for (int k = 1; k < kb; ++k) fld.tr_nd(itr, k, i) = fld.tr_nd(itr, kb, i);
  }
}

// Tracers of the modules other than temperature and salinity, and the closing lines.
void cold_start_other_tracers() {
  const int nt = param.ntracers;
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int m = 3; m <= nt; ++m) fld.tr_nd(m, k, i) = 0.0;

  for (int m = 3; m <= n_tr_modules; ++m) {
    if (param.ntr_module(m) <= 0) continue;
    const int type = param.flag_ic(m);
    if (type == 0) abort_ff("INIT: type 0 i.c.:", m);
    if (type != 1 && type != 2) parallel_abort("INIT: Check  flag_ic!!!");
    // File numbers restart at 1 in each module: with tr_range 5 to 7, tracer 6 reads the file
    // numbered 2.
    for (int itr = param.tr_range(1, m); itr <= param.tr_range(2, m); ++itr) {
      const int n = itr - param.tr_range(1, m) + 1;
      if (type == 1)
        read_tracer_hvar(itr, tracer_ic_name(param.tr_modname(m), "_hvar_", n));
      else
        read_tracer_vvar(itr, tracer_ic_name(param.tr_modname(m), "_vvar_", n));
    }
    for (int itr = param.tr_range(1, m); itr <= param.tr_range(2, m); ++itr)
      tracer_node_to_elem(fld.tr_nd, itr);
  }

  // Must follow the file reads, so that tr_nd0 holds the initial values of these tracers and not
  // the zeros set above.
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int m = 3; m <= nt; ++m) fld.tr_nd0(m, k, i) = fld.tr_nd(m, k, i);

  if (par.myrank == 0) {
    mirror_line(ff("done init. tracers.."));
    mirror_line(ff("done initializing cold start"));
  }
}

}  // namespace

// The elevation step comes first because the tracer steps use its dry flags, bottom indices and
// heights. On a hot start the wind series is skipped and tr_nd keeps its temperature and salinity,
// but elevation, velocities and the other tracers are still set here.
void init_cold_start() {
  cold_start_elevation();
  cold_start_ts();
  if (param.ihot == 0) init_wind_series();
  cold_start_other_tracers();
}

}  // namespace korvel
