/*
 * Prepares the open-boundary forcing by loading two consecutive records of each series in use.
 * Text series go through one positioning routine that stores their values, times and interval. For
 * a netCDF series the interval is stored first, the start record is derived from it, and then two
 * records are copied into the shared array ath2. The slot number ties the arrays together: 1 is
 * elevation, 2 is flux for text and velocity for netCDF, and 5 is tracers. A file that does not
 * fit the expected node, level or component counts stops the run.
 */
#include "init/boundary_series.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "init/init_phases.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/netcdf_file.hpp"
#include "runtime/text_series.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr NcSeriesMessages elev_messages = {
    "init: elev2D.th.nc", "init: # of open nodes(1)", "init: nc dt1", "init: nc dt2",
    "INIT: elev2D.th dt wrong", "init: time_series", "init: time_series1", "init: time_series2"};
constexpr NcSeriesMessages uv_messages = {
    "init: uv3D.th.nc", "init: # of open nodes(2)", "init: nc dt3", "init: nc dt4",
    "INIT: uv3D.th dt wrong", "init: time_series3", "init: time_series4", "init: time_series4"};
constexpr NcSeriesMessages tr_messages = {
    "init: tr3D.th", "init: # of open nodes(3)", "init: nc dt5", "init: nc dt6",
    "INIT: tr3D.th dt wrong", "init: time_series5", "init: time_series6", "init: time_series7"};

// One text series: positioned and its two records stored at (1..n, itr, record, slot).
void position_boundary_text_series(int handle, int n, int itr, int slot, const char* check) {
  // v1 and v2 take the two records 0-based before they move to the 1-based nodes of th_value.
  // Interval and times are stored per itr, so each tracer keeps its own.
  ObcForcing& o = obc;
  std::vector<double> v1, v2;
  alloc_or_abort("MAIN: 1st bnd forcings allocation failure", [&] {
    v1.resize(static_cast<std::size_t>(n));
    v2.resize(static_cast<std::size_t>(n));
  });
  const TextSeriesStart s = position_text_series(text_series(handle), n, run.time, param.dt,
                                                 check, v1.data(), v2.data());
  o.th_dt(itr, slot) = s.interval;
  o.th_time(itr, 1, slot) = s.time1;
  o.th_time(itr, 2, slot) = s.time2;
  for (int j = 1; j <= n; ++j) {
    o.th_value(j, itr, 1, slot) = v1[static_cast<std::size_t>(j - 1)];
    o.th_value(j, itr, 2, slot) = v2[static_cast<std::size_t>(j - 1)];
  }
}

// Compares the largest node count among the netCDF series with neta_global, since one node
// dimension of ath2 serves them all. Must run before the files are read, because
// read_boundary_nc_records indexes ath2 up to the node count of its series.
void check_ath2_size() {
  const ObcForcing& o = obc;
  int most = std::max(o.n_elev_nc_nodes, o.n_uv_nc_nodes);
  std::string counts = ff("INIT: Dimension overflow for ath2:", o.n_elev_nc_nodes, o.n_uv_nc_nodes);
  for (int m = 1; m <= n_tr_modules; ++m) {
    most = std::max(most, o.n_tr_nc_nodes(m));
    counts += ff(o.n_tr_nc_nodes(m));
  }
  if (grd.neta_global < most) {
    if (counts.size() > 2000) counts.resize(2000);
    par.errmsg = counts;
    parallel_abort(par.errmsg);
  }
}

// Record n + 1 and n + 2 are held: their times.
void set_nc_times(int slot, long long n) {
  // Record 1 stands at time 0, so record n + 1 stands at n intervals: with an interval of 3600 s
  // and n = 2 the held times are 7200 and 10800.
  obc.th3d_time(1, slot) = static_cast<double>(n) * obc.th3d_dt(slot);
  obc.th3d_time(2, slot) = obc.th3d_dt(slot) + obc.th3d_time(1, slot);
}

long long nc_records_before(const NcSeriesUse& u) {
  return records_before(run.time, obc.th3d_dt(u.slot), "INIT: " + u.path);
}

}  // namespace

double open_boundary_nc_series(const NcSeriesUse& u, const NcSeriesMessages& msg, double dt,
                               int& ncid) {
  NcFile f = NcFile::open(u.path, false, "init", msg.open);
  const auto dim = f.find_dim("nOpenBndNodes", msg.nodes);
  if (!dim) abort_ff(std::string(msg.nodes) + ":", u.path, "has no dimension nOpenBndNodes");
  const std::size_t len = f.dim_len(*dim, msg.nodes);
  if (len != static_cast<std::size_t>(u.nodes))
    abort_ff(std::string(msg.nodes) + ":", u.path, "dimension nOpenBndNodes, length", len,
             "expected", u.nodes);

  const auto dtv = f.find_var("time_step", msg.dt_id);
  if (!dtv) parallel_abort(msg.dt_id);
  // The product over an empty shape is 1, so a scalar time_step passes as well as a one-element
  // array.
  std::size_t values = 1;
  for (std::size_t e : f.var_shape(*dtv, msg.dt_read)) values *= e;
  if (values != 1)
    abort_ff(std::string(msg.dt_read) + ":", u.path, "time_step holds", values,
             "values, expected 1");
  float step = 0.0f;
  f.get_var(*dtv, &step, msg.dt_read);
  const double interval = step;
  // Written as a negated >= so that a NaN interval also stops the run.
  if (!(interval >= dt)) parallel_abort(msg.dt_wrong);
  // Ownership of the open file passes to keep_netcdf; later reads reach it by ncid through
  // kept_netcdf.
  ncid = keep_netcdf(std::move(f));
  return interval;
}

void read_boundary_nc_records(const NcSeriesUse& u, const NcSeriesMessages& msg, int ncid,
                              long long n) {
  const NcFile& f = kept_netcdf(ncid);
  const auto var = f.find_var("time_series", msg.ts_id);
  if (!var) parallel_abort(msg.ts_id);
  const NcVarInfo info = f.inq_var(*var, msg.ts_id);
  if (info.dims.size() != 4)
    abort_ff(std::string(msg.ts_id) + ":", u.path, "time_series has", info.dims.size(),
             "dimensions, expected 4");
  const std::size_t expect[3] = {static_cast<std::size_t>(u.nodes),
                                 static_cast<std::size_t>(u.levels),
                                 static_cast<std::size_t>(u.comps)};
  // Dimension 0 is time and is not compared here; the other three must match exactly, because the
  // copy below assumes this layout.
  for (int d = 1; d <= 3; ++d) {
    const std::size_t len = f.dim_len(info.dims[static_cast<std::size_t>(d)], msg.ts_id);
    if (len != expect[d - 1])
      abort_ff(std::string(msg.ts_id) + ":", u.path, "dimension",
               f.dim_name(info.dims[static_cast<std::size_t>(d)], msg.ts_id), "of time_series, length",
               len, "expected", expect[d - 1]);
  }

  const std::size_t per_node = expect[1] * expect[2];
  std::vector<float> buf;
  alloc_or_abort("MAIN: 1st bnd forcings allocation failure",
                 [&] { buf.resize(expect[0] * per_node); });
  for (int rec = 1; rec <= 2; ++rec) {
    // netCDF indices start at 0: with n = 2 the two passes read indices 2 and 3, the records
    // numbered 3 and 4.
    const std::vector<std::size_t> start = {static_cast<std::size_t>(n) + rec - 1, 0, 0, 0};
    const std::vector<std::size_t> count = {1, expect[0], expect[1], expect[2]};
    f.get_vara(*var, start, count, buf.data(), rec == 1 ? msg.rec1 : msg.rec2);
    check_series_record("init", u.path, "time_series", static_cast<long long>(n) + rec, buf.data(),
                        buf.size(), u.comps, u.levels);
    // Components fastest, then levels, then nodes: the order of ath2's first three indices.
    std::size_t i = 0;
    // With 3 levels and 2 components a node takes 6 values, so node 2 starts at buf[6].
    for (int j = 1; j <= u.nodes; ++j)
      for (int k = 1; k <= u.levels; ++k)
        for (int c = 0; c < u.comps; ++c) obc.ath2(u.comp_first + c, k, j, rec, u.slot) = buf[i++];
  }
}

// A series whose count is 0 is skipped, so elev.th, for example, need not exist when n_elev_th_bnd
// is 0.
void init_boundary_series() {
  ObcForcing& o = obc;
  const Settings& p = param;

  if (o.n_elev_th_bnd >= 1) {
    o.elev_th_series = open_text_series("elev.th");
    position_boundary_text_series(o.elev_th_series, o.n_elev_th_bnd, 1, 1, "INIT: check elev.th");
  }
  if (o.n_flux_th_bnd >= 1) {
    o.flux_th_series = open_text_series("flux.th");
    position_boundary_text_series(o.flux_th_series, o.n_flux_th_bnd, 1, 2, "INIT: check flux.th");
  }
  // The tracer files are already open by handle; here each tracer of a module in use is positioned
  // under its own index t in slot 5.
  for (int m = 1; m <= n_tr_modules; ++m) {
    if (p.ntr_module(m) < 1 || o.n_tr_th_bnd(m) < 1) continue;
    for (int t = p.tr_range(1, m); t <= p.tr_range(2, m); ++t)
      position_boundary_text_series(o.tr_th_series(t), o.n_tr_th_bnd(m), t, 5, "INIT: check type I");
  }

  check_ath2_size();

  const int nvrt = vgrid.nvrt;
  if (o.n_elev_nc_bnd >= 1) {
    const NcSeriesUse u{"elev2D.th.nc", o.n_elev_nc_nodes, 1, 1, 1, 1};
    o.th3d_dt(1) = open_boundary_nc_series(u, elev_messages, p.dt, o.ncid_elev_nc);
    const long long n = nc_records_before(u);
    set_nc_times(1, n);
    read_boundary_nc_records(u, elev_messages, o.ncid_elev_nc, n);
  }
  if (o.n_uv_nc_bnd >= 1) {
    const NcSeriesUse u{"uv3D.th.nc", o.n_uv_nc_nodes, nvrt, 2, 1, 2};
    o.th3d_dt(2) = open_boundary_nc_series(u, uv_messages, p.dt, o.ncid_uv_nc);
    const long long n = nc_records_before(u);
    set_nc_times(2, n);
    read_boundary_nc_records(u, uv_messages, o.ncid_uv_nc, n);
  }
  // Stays 0 when no module has a netCDF series.
  o.th3d_dt(5) = 0.0;
  bool first = true;
  for (int m = 1; m <= n_tr_modules; ++m) {
    if (p.ntr_module(m) < 1 || o.n_tr_nc_nodes(m) < 1) continue;
    // comp_first is the module's first tracer index, so modules fill separate ranges of the same
    // slot: with tr_range 3 to 5, the three components land at ath2 indices 3, 4 and 5.
    const NcSeriesUse u{p.tr_modname(m) + "_3D.th.nc", o.n_tr_nc_nodes(m), nvrt,
                        p.ntr_module(m), p.tr_range(1, m), 5};
    const double interval = open_boundary_nc_series(u, tr_messages, p.dt, o.ncid_tr_nc(m));
    if (first) {
      o.th3d_dt(5) = interval;
      // The modules share one interval and one pair of times in slot 5, so an interval more than
      // 1e-4 away from the first module's stops the run.
      first = false;
    } else if (std::fabs(interval - o.th3d_dt(5)) > 1e-4) {
      abort_ff("INIT: tracer models must share dt for tr3D.th:", m, o.th3d_dt(5), interval);
    }
    const long long n = nc_records_before(u);
    set_nc_times(5, n);
    read_boundary_nc_records(u, tr_messages, o.ncid_tr_nc(m), n);
  }
}

}  // namespace korvel
