// Station outputs: the nine station variables sampled at the stations on output steps, summed
// onto process 0 every step, and written by process 0 every nspool_sta steps.
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/station_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/station_output.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// Marker of a three-dimensional value in a dry element, and of a station that no process
// evaluated.
constexpr double dry_value = -999.0;
constexpr double no_value = -9999.0;

// Node value of two-dimensional variable j (1..4).
double surface_value(int j, int n) {
  switch (j) {
    case 1: return fld.eta2(n);
    case 2: return air.air_pressure(n);
    case 3: return air.wind_u(n);
    default: return air.wind_v(n);
  }
}

// Node value of three-dimensional variable j (5..9) at level k.
double level_value(int j, int k, int n) {
  switch (j) {
    case 5: return fld.tr_nd(1, k, n);
    case 6: return fld.tr_nd(2, k, n);
    case 7: return fld.uu_node(k, n);
    case 8: return fld.vv_node(k, n);
    default: return fld.vertical_velocity(k, n);
  }
}

// sta_found and sta_value of every station for the variables that are wanted.
void evaluate_stations() {
  const int nvrt = vgrid.nvrt;
  for (int j = 1; j <= sta.nvar_sta; ++j) {
    if (sta.sta_flag(j) == 0) continue;
    for (int i = 1; i <= sta.nout_sta; ++i) {
      const int e = sta.sta_elem(i);
      sta.sta_value(i, j) = 0.0;
      if (e == 0) {
        sta.sta_found(i) = 0;
        continue;
      }
      sta.sta_found(i) = 1;
      if (j >= 5 && lev.idry_e(e) == 1) {
        sta.sta_value(i, j) = dry_value;
        continue;
      }
      double sum = 0.0;
      for (int m = 1; m <= dom.i34(e); ++m) {
        const int n = dom.elnode(m, e);
        double v = 0.0;
        if (j <= 4) {
          v = surface_value(j, n);
        } else if (!profile_at(lev.zcor, n, lev.node_bottom(n), nvrt, sta.sta_z(i),
                               [&](int k) { return level_value(j, k, n); }, v)) {
          abort_ff("STEP: station elev error", i, sta.sta_z(i));
        }
        sum += sta.sta_weight(i, m) * v;
      }
      sta.sta_value(i, j) = sum;
    }
  }
}

}  // namespace

std::vector<std::string> station_record_lines(double time, const Array1<double>& values) {
  std::vector<std::string> lines;
  std::string line = fmt_e(time, 14, 6, ExpLetter::two_digits);
  int on_line = 0;
  const int n = static_cast<int>(values.size());
  for (int i = 1; i <= n; ++i) {
    if (on_line == station_values_per_line) {
      lines.push_back(std::move(line));
      line.clear();
      on_line = 0;
    }
    line += ' ';
    line += fmt_e(values(i), 14, 6, ExpLetter::two_digits);
    ++on_line;
  }
  lines.push_back(std::move(line));
  return lines;
}

void step_station_output() {
  const bool output_step = run.it % param.nspool_sta == 0;
  if (output_step) evaluate_stations();

  // The sums of every step onto process 0.
  const int n = sta.nout_sta, nv = sta.nvar_sta;
  std::vector<int> found_sum;
  if (par.myrank == 0)
    alloc_or_abort("step_station_output: allocation failure",
                   [&] { found_sum.assign(static_cast<std::size_t>(n), 0); });
  mpi_check(MPI_Reduce(sta.sta_found.data(), found_sum.data(), n, par.itype, MPI_SUM, 0, par.comm),
            "step_station_output: reduce of the station counts");
  mpi_check(MPI_Reduce(sta.sta_value.data(), sta.sta_value_gb.data(), n * nv, par.rtype, MPI_SUM,
                       0, par.comm),
            "step_station_output: reduce of the station values");

  if (par.myrank != 0) return;
  if (output_step) {
    Array1<double> col;
    alloc_or_abort("step_station_output: allocation failure", [&] { col.resize(n); });
    for (int j = 1; j <= nv; ++j) {
      if (sta.sta_flag(j) == 0) continue;
      for (int i = 1; i <= n; ++i) {
        const int count = found_sum[static_cast<std::size_t>(i - 1)];
        double& v = sta.sta_value_gb(i, j);
        if (count == 0)
          v = no_value;
        else
          v /= count;
        // A zero is written as +0 whichever process held the station (the sum of a -0 with the
        // +0 of other processes is +0).
        col(i) = v == 0.0 ? 0.0 : v;
      }
      for (const auto& l : station_record_lines(run.time, col)) unit_write_line(unit_staout + j, l);
    }
  }
  mirror_ff("done station outputs...");
}

}  // namespace korvel
