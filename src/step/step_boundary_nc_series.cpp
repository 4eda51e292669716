// Open-boundary netCDF series of the step: "elev2D.th.nc", "uv3D.th.nc" and each tracer
// module's "_3D.th.nc". Each slot holds two records in `ath2`; when the model time passes the
// later one, the next record is read (at most one per step) and the values interpolated between
// the two go to the boundary arrays. Every process reads the elevation file itself; process 0
// reads the velocity and tracer records and broadcasts them, velocity first, then the modules
// in ascending order.
//
// Record r (from 1) holds the time (r - 1) * interval. The record read is the one that holds
// the new later time, r = nint(later / interval) + 1, so that an interval equal to dt keeps
// every step on its own records.
#include <mpi.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/netcdf_file.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// The messages of one kind of file.
struct NcStepMessages {
  const char* buffer;  // the record buffer cannot be allocated
  const char* ts_id;   // no variable "time_series"
  const char* ts_read; // the record is not read
};

constexpr NcStepMessages elev_msg = {"step: buffer", "step: time_series", "step: time_series1"};
constexpr NcStepMessages uv_msg = {"step: buffer", "step: time_series3", "step: time_series4"};
constexpr NcStepMessages tr_msg = {"STEP: buffer(1)", "step: time_series5", "step: time_series6"};

// The number (from 1) of the record that follows the later held record of the slot.
std::size_t next_record(int slot) {
  const ObcForcing& o = obc;
  const double later = o.th3d_time(2, slot) + o.th3d_dt(slot);
  return static_cast<std::size_t>(std::llround(later / o.th3d_dt(slot))) + 1;
}

// Moves the held times of the slot one interval on.
void advance_times(int slot) {
  ObcForcing& o = obc;
  o.th3d_time(1, slot) = o.th3d_time(2, slot);
  o.th3d_time(2, slot) = o.th3d_time(2, slot) + o.th3d_dt(slot);
}

// Reads record r of "time_series" of the kept file ncid, comps x levels x nodes values in
// that order (first fastest), into buf.
void read_record(int ncid, std::size_t r, int comps, int levels, int nodes,
                 std::vector<float>& buf, const NcStepMessages& msg) {
  const NcFile& f = kept_netcdf(ncid);
  const int var = f.var_id("time_series", msg.ts_id);
  const Slab slab{{1, 1, 1, r},
                  {static_cast<std::size_t>(comps), static_cast<std::size_t>(levels),
                   static_cast<std::size_t>(nodes), 1}};
  f.get_slab(var, slab, buf.data(), msg.ts_read);
  check_series_record("step", f.path(), "time_series", static_cast<long long>(r), buf.data(),
                      buf.size(), comps, levels);
}

std::vector<float> record_buffer(int comps, int levels, int nodes, const NcStepMessages& msg) {
  std::vector<float> buf;
  alloc_or_abort(msg.buffer, [&] {
    buf.resize(static_cast<std::size_t>(comps) * static_cast<std::size_t>(levels) *
               static_cast<std::size_t>(nodes));
  });
  return buf;
}

// Sends process 0's record to every process.
void broadcast_record(std::vector<float>& buf, const std::string& file) {
  if (par.nproc <= 1) return;
  const int rc = MPI_Bcast(buf.data(), static_cast<int>(buf.size()), MPI_FLOAT, 0, par.comm);
  if (rc != MPI_SUCCESS) abort_ff_mpi(rc, "step: broadcast of the record of", file, "failed");
}

// ath2(first + c - 1, k, j, 2, slot) = buf(c, k, j).
void store_later(const std::vector<float>& buf, int first, int comps, int levels, int nodes,
                 int slot) {
  std::size_t i = 0;
  for (int j = 1; j <= nodes; ++j)
    for (int k = 1; k <= levels; ++k)
      for (int c = 0; c < comps; ++c) obc.ath2(first + c, k, j, 2, slot) = buf[i++];
}

// ath2(c, k, j, 1, slot) = ath2(c, k, j, 2, slot) for components first..last.
void copy_later_to_earlier(int first, int last, int slot) {
  Array<float, 5>& a = obc.ath2;
  for (int j = 1; j <= static_cast<int>(a.ubound(3)); ++j)
    for (int k = 1; k <= static_cast<int>(a.ubound(2)); ++k)
      for (int c = first; c <= last; ++c) a(c, k, j, 1, slot) = a(c, k, j, 2, slot);
}

// The interpolation ratio of the slot at the step's time, checked.
double ratio(int slot, const char* message) {
  const ObcForcing& o = obc;
  const double t = run.time;
  const double rat = (t - o.th3d_time(1, slot)) / o.th3d_dt(slot);
  if (rat < -1e-6 || rat > 1.000001) abort_ff(message, rat, t, o.th3d_time(1, slot), o.th3d_time(2, slot));
  return rat;
}

double between(double rat, float a, float b) {
  return (1.0 - rat) * static_cast<double>(a) + rat * static_cast<double>(b);
}

void elevation_series() {
  ObcForcing& o = obc;
  const int nodes = o.n_elev_nc_nodes;
  if (run.time > o.th3d_time(2, 1)) {
    copy_later_to_earlier(1, static_cast<int>(o.ath2.ubound(1)), 1);
    std::vector<float> buf = record_buffer(1, 1, nodes, elev_msg);
    read_record(o.ncid_elev_nc, next_record(1), 1, 1, nodes, buf, elev_msg);
    store_later(buf, 1, 1, 1, nodes, 1);
    advance_times(1);
  }
  const double rat = ratio(1, "STEP: rat out in elev2D.th:");
  int s = 0, p = 0;
  for (int k = 1; k <= grd.nope_global; ++k) {
    if (o.iettype(k) < 4) continue;
    if (++s > o.n_elev_nc_bnd) parallel_abort("Wrong counting 7");
    for (int j = 1; j <= grd.nond_global(k); ++j) {
      if (++p > nodes) parallel_abort("Wrong counting nodes");
      o.elev_bc_value(j, k) = between(rat, o.ath2(1, 1, p, 1, 1), o.ath2(1, 1, p, 2, 1));
    }
  }
}

void velocity_series() {
  ObcForcing& o = obc;
  const int nodes = o.n_uv_nc_nodes, nvrt = vgrid.nvrt;
  if (run.time > o.th3d_time(2, 2)) {
    copy_later_to_earlier(1, static_cast<int>(o.ath2.ubound(1)), 2);
    std::vector<float> buf = record_buffer(2, nvrt, nodes, uv_msg);
    if (par.myrank == 0) read_record(o.ncid_uv_nc, next_record(2), 2, nvrt, nodes, buf, uv_msg);
    broadcast_record(buf, "uv3D.th.nc");
    store_later(buf, 1, 2, nvrt, nodes, 2);
    advance_times(2);
  }
  const double rat = ratio(2, "STEP: rat out in uv3D.th:");
  int s = 0, p = 0;
  for (int k = 1; k <= grd.nope_global; ++k) {
    if (std::abs(o.ifltype(k)) < 4) continue;
    if (++s > o.n_uv_nc_bnd) parallel_abort("Wrong counting 6");
    for (int j = 1; j <= grd.nond_global(k); ++j) {
      if (++p > nodes) parallel_abort("Wrong counting vel");
      for (int l = 1; l <= nvrt; ++l) o.u_bc_node(l, j, k) = between(rat, o.ath2(1, l, p, 1, 2), o.ath2(1, l, p, 2, 2));
      for (int l = 1; l <= nvrt; ++l) o.v_bc_node(l, j, k) = between(rat, o.ath2(2, l, p, 1, 2), o.ath2(2, l, p, 2, 2));
    }
  }
}

bool module_has_series(int i) { return param.ntr_module(i) > 0 && obc.n_tr_nc_nodes(i) > 0; }

void tracer_series() {
  ObcForcing& o = obc;
  const Settings& q = param;
  const int nvrt = vgrid.nvrt;
  bool any = false;
  for (int i = 1; i <= n_tr_modules; ++i) any = any || module_has_series(i);
  if (!any) return;
  if (run.time > o.th3d_time(2, 5)) {
    // One shared interval: the record number is the same for every module; the held times
    // move on once, after the last module.
    const std::size_t r = next_record(5);
    for (int i = 1; i <= n_tr_modules; ++i) {
      if (!module_has_series(i)) continue;
      const int first = q.tr_range(1, i), nm = q.tr_range(2, i) - first + 1;
      const int nodes = o.n_tr_nc_nodes(i);
      copy_later_to_earlier(first, q.tr_range(2, i), 5);
      std::vector<float> buf = record_buffer(nm, nvrt, nodes, tr_msg);
      if (par.myrank == 0) read_record(o.ncid_tr_nc(i), r, nm, nvrt, nodes, buf, tr_msg);
      broadcast_record(buf, q.tr_modname(i) + "_3D.th.nc");
      store_later(buf, first, nm, nvrt, nodes, 5);
    }
    advance_times(5);
  }
  for (int i = 1; i <= n_tr_modules; ++i) {
    if (!module_has_series(i)) continue;
    const double rat = ratio(5, "STEP: rat out in tr3D.th:");
    int p = 0;
    for (int k = 1; k <= grd.nope_global; ++k) {
      if (o.itrtype(i, k) != 4) continue;
      for (int j = 1; j <= grd.nond_global(k); ++j) {
        if (++p > o.n_tr_nc_nodes(i)) parallel_abort("Wrong counting tr");
        for (int l = 1; l <= nvrt; ++l)
          for (int m = q.tr_range(1, i); m <= q.tr_range(2, i); ++m)
            o.tr_bc_value(m, l, j, k) = between(rat, o.ath2(m, l, p, 1, 5), o.ath2(m, l, p, 2, 5));
      }
    }
  }
}

}  // namespace

void step_boundary_nc_series() {
  if (obc.n_elev_nc_bnd > 0) elevation_series();
  if (obc.n_uv_nc_bnd > 0) velocity_series();
  tracer_series();
}

}  // namespace korvel
