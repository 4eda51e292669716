// Hot start: the prognostic state of the whole grid from "hotstart.nc" (global numbering),
// kept for the items of this process's augmented domain; then the turbulence floors, the start
// time and step, the wind and flux series at the start time and the station files of a
// continued run positioned after their stored records.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/netcdf_file.hpp"
#include "runtime/units.hpp"
#include "state/closure_state.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/station_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

const char* const hot_file = "hotstart.nc";

enum class Kind { elem, side, node };

struct Messages {
  const char* lookup;  // the variable is not in the file
  const char* read;    // it cannot be read (type, shape, library failure)
};

// The reader of one open file: the whole-grid sizes and the two work vectors.
class HotReader {
 public:
  explicit HotReader(NcFile& f) : f_(f) {
    alloc_or_abort("Init: alloc(9.1)",
                   [&] { rwork_.assign(static_cast<std::size_t>(grd.ns_global), 0.0); });
  }

  int count(Kind k) const {
    return k == Kind::elem ? grd.ne_global : k == Kind::side ? grd.ns_global : grd.np_global;
  }
  static const char* dim_name(Kind k) {
    return k == Kind::elem ? "elem" : k == Kind::side ? "side" : "node";
  }
  static const char* item_name(Kind k) {
    return k == Kind::elem ? "element" : k == Kind::side ? "side" : "node";
  }

  // Every stored real must be a number: the whole-grid vector in the real work vector (level
  // `lvl`, 0 for a vector without levels) is checked in full, so that every process names the
  // same first item.
  void check_finite(const std::string& name, Kind k, int lvl) const {
    for (int g = 1; g <= count(k); ++g) {
      const double v = rwork_[static_cast<std::size_t>(g - 1)];
      if (!std::isfinite(v))
        abort_ff(std::string("init: ") + hot_file + ": variable " + name + " at " + item_name(k) +
                     " " + std::to_string(g) +
                     (lvl > 0 ? ", level " + std::to_string(lvl) : std::string()) +
                     " is not finite:",
                 v);
    }
  }

  int var(const std::string& name, const Messages& m) const {
    const auto id = f_.find_var(name);
    if (!id) f_.fail(NC_ENOTVAR, "nc_inq_varid " + name, m.lookup);
    return *id;
  }

  // The variable's shape (slowest first) must be `want`: a read of another shape would reach
  // past the buffers.
  void check_shape(int id, const std::string& name, const std::vector<std::size_t>& want,
                   const std::string& layout, const Messages& m) const {
    const std::vector<std::size_t> got = f_.var_shape(id, m.read);
    bool ok = got == want;
    if (want.empty()) {  // a scalar: any shape of one value
      std::size_t n = 1;
      for (std::size_t g : got) n *= g;
      ok = n == 1;
    }
    if (!ok) {
      std::string shape = "(";
      for (std::size_t i = 0; i < got.size(); ++i) shape += (i ? ", " : "") + std::to_string(got[i]);
      abort_ff(m.read, hot_file, "variable " + name + " has shape " + shape + ")" +
                                     ", expected " + layout);
    }
  }

  template <class T>
  T scalar(const std::string& name, const Messages& m) const {
    const int id = var(name, m);
    check_shape(id, name, {}, "one value", m);
    T v{};
    f_.get_var(id, &v, m.read);
    return v;
  }

  // Whole-grid wet/dry flags into the integer work vector; each must be 0 (wet) or 1 (dry).
  void read_flags(const std::string& name, Kind k, const Messages& m) {
    const int id = var(name, m);
    const std::size_t n = static_cast<std::size_t>(count(k));
    check_shape(id, name, {n}, std::string("(") + dim_name(k) + ")", m);
    f_.get_vara(id, {0}, {n}, &init_scratch.iwork_s_global(1), m.read);
    for (int g = 1; g <= count(k); ++g) {
      const int v = init_scratch.iwork_s_global(g);
      if (v != 0 && v != 1)
        abort_ff(std::string("init: ") + hot_file + ": variable " + name + " at " + item_name(k) +
                     " " + std::to_string(g) + " is neither 0 (wet) nor 1 (dry):",
                 v);
    }
  }

  // Whole-grid real vector into the real work vector.
  void read_reals(const std::string& name, Kind k, const Messages& m) {
    const int id = var(name, m);
    const std::size_t n = static_cast<std::size_t>(count(k));
    check_shape(id, name, {n}, std::string("(") + dim_name(k) + ")", m);
    f_.get_vara(id, {0}, {n}, rwork_.data(), m.read);
    check_finite(name, k, 0);
  }

  // A level field (item, nVert): level by level through the real work vector.
  void read_levels(const std::string& name, Kind k, Array2<double>& dst, const Messages& m) {
    const int id = var(name, m);
    const std::size_t n = static_cast<std::size_t>(count(k));
    const std::size_t nvrt = static_cast<std::size_t>(vgrid.nvrt);
    check_shape(id, name, {n, nvrt}, std::string("(") + dim_name(k) + ", nVert)", m);
    for (int lvl = 1; lvl <= vgrid.nvrt; ++lvl) {
      f_.get_vara(id, {0, static_cast<std::size_t>(lvl - 1)}, {n, 1}, rwork_.data(), m.read);
      check_finite(name, k, lvl);
      for_held(k, [&](int g, int j) { dst(lvl, j) = rwork_[static_cast<std::size_t>(g - 1)]; });
    }
  }

  // A tracer field (item, nVert, ntracers): the (ntracers, nvrt) block of every held item
  // straight into its column, read in runs of consecutive held items.
  void read_tracers(const std::string& name, Kind k, Array3<double>& dst, const Messages& m) {
    const int id = var(name, m);
    const std::size_t n = static_cast<std::size_t>(count(k));
    const std::size_t nvrt = static_cast<std::size_t>(vgrid.nvrt);
    const std::size_t ntr = static_cast<std::size_t>(param.ntracers);
    check_shape(id, name, {n, nvrt, ntr}, std::string("(") + dim_name(k) + ", nVert, ntracers)",
                m);
    const std::size_t block = nvrt * ntr;
    const int most = static_cast<int>(std::max<std::size_t>(1, rwork_.size() / std::max<std::size_t>(block, 1)));
    std::vector<int> run_local;
    const int ng = count(k);
    int g = 1;
    while (g <= ng) {
      int j = 0;
      if (!held(k, g, j)) {
        ++g;
        continue;
      }
      run_local.clear();
      const int g0 = g;
      while (g <= ng && static_cast<int>(run_local.size()) < most && held(k, g, j)) {
        run_local.push_back(j);
        ++g;
      }
      const std::size_t r = run_local.size();
      if (r == 1) {
        f_.get_vara(id, {static_cast<std::size_t>(g0 - 1), 0, 0}, {1, nvrt, ntr},
                    &dst(1, 1, run_local[0]), m.read);
        continue;
      }
      f_.get_vara(id, {static_cast<std::size_t>(g0 - 1), 0, 0}, {r, nvrt, ntr}, rwork_.data(),
                  m.read);
      for (std::size_t q = 0; q < r; ++q)
        std::copy_n(rwork_.data() + q * block, block, &dst(1, 1, run_local[q]));
    }
    check_tracers_finite(name, k, dst);
  }

  // The tracer fields are read at the held items only: the first value that is not a number,
  // in the order (item, level, tracer), is found over all processes, and its holders stop the
  // run, so that any number of processes gives the message of one.
  void check_tracers_finite(const std::string& name, Kind k, const Array3<double>& dst) const {
    const long long nvrt = vgrid.nvrt, ntr = param.ntracers;
    long long mine = LLONG_MAX;
    for_held(k, [&](int g, int j) {
      if (mine != LLONG_MAX) return;
      for (int lvl = 1; lvl <= nvrt; ++lvl)
        for (int t = 1; t <= ntr; ++t)
          if (!std::isfinite(dst(t, lvl, j)) && mine == LLONG_MAX)
            mine = ((g - 1) * nvrt + (lvl - 1)) * ntr + (t - 1);
    });
    long long first = mine;
    if (par.nproc > 1)
      mpi_check(MPI_Allreduce(&mine, &first, 1, MPI_LONG_LONG, MPI_MIN, par.comm),
                "init: allreduce of the first stored value that is not finite");
    if (first == LLONG_MAX) return;
    const int g = static_cast<int>(first / (nvrt * ntr)) + 1;
    const int lvl = static_cast<int>(first / ntr % nvrt) + 1;
    const int t = static_cast<int>(first % ntr) + 1;
    int j = 0;
    if (!held(k, g, j))
      for (;;) MPI_Barrier(par.comm);  // the holders' stop ends the whole job
    abort_ff(std::string("init: ") + hot_file + ": variable " + name + " at " + item_name(k) + " " +
                 std::to_string(g) + ", level " + std::to_string(lvl) + ", tracer " +
                 std::to_string(t) + " is not finite:",
             dst(t, lvl, j));
  }

  // Local index j of global item g when its ownership head is this process (elements of the
  // first tier only).
  bool held(Kind k, int g, int& j) const {
    if (k == Kind::elem) return dom.element_local(g, j) && j <= dom.nea;
    if (k == Kind::side) return dom.side_local(g, j);
    return dom.node_local(g, j);
  }
  template <class F>
  void for_held(Kind k, F&& f) const {
    const int ng = count(k);
    for (int g = 1; g <= ng; ++g) {
      int j = 0;
      if (held(k, g, j)) f(g, j);
    }
  }
  double rwork(int g) const { return rwork_[static_cast<std::size_t>(g - 1)]; }
  void release() { std::vector<double>().swap(rwork_); }

 private:
  NcFile& f_;
  std::vector<double> rwork_;
};

void check_dimensions(const NcFile& f) {
  Array1<int>& len = init_scratch.iwork_e;
  len.fill(-999);
  const char* names[5] = {"node", "elem", "side", "nVert", "ntracers"};
  for (int i = 0; i < 5; ++i)
    if (const auto d = f.find_dim(names[i], "init: nc dim mismatch,")) {
      const std::size_t n = f.dim_len(*d, "init: nc dim mismatch,");
      len(i + 1) = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    }
  const int want[5] = {grd.np_global, grd.ne_global, grd.ns_global, vgrid.nvrt, param.ntracers};
  bool same = true;
  for (int i = 0; i < 5; ++i) same = same && len(i + 1) == want[i];
  if (!same)
    abort_ff("init: nc dim mismatch,", len(1), len(2), len(3), len(4), len(5), want[0], want[1],
             want[2], want[3], want[4]);
}

void read_fields(HotReader& r) {
  const Messages idry_e{"init: nc idry_e", "init: nc idry_e2"};
  r.read_flags("idry_e", Kind::elem, idry_e);
  r.for_held(Kind::elem, [](int g, int j) { lev.idry_e(j) = init_scratch.iwork_s_global(g); });
  r.read_levels("we", Kind::elem, fld.we, {"init: nc we", "init: nc we2"});
  r.read_tracers("tr_el", Kind::elem, fld.tr_el, {"init: nc tr_el", "init: nc tr_el2"});

  r.read_flags("idry_s", Kind::side, {"init: nc idry_s", "init: nc idry_s2"});
  r.for_held(Kind::side, [](int g, int j) { lev.idry_s(j) = init_scratch.iwork_s_global(g); });
  r.read_levels("su2", Kind::side, fld.su2, {"init: nc su2", "init: nc su2b"});
  r.read_levels("sv2", Kind::side, fld.sv2, {"init: nc sv2", "init: nc sv2b"});

  r.read_tracers("tr_nd", Kind::node, fld.tr_nd, {"init: nc tr_nd", "init: nc tr_nd2"});
  r.read_tracers("tr_nd0", Kind::node, fld.tr_nd0, {"init: nc tr_nd0", "init: nc tr_nd0b"});
  r.read_flags("idry", Kind::node, {"init: nc idry", "init: nc idry2"});
  r.read_reals("eta2", Kind::node, {"init: nc eta2", "init: nc eta2b"});
  r.for_held(Kind::node, [&](int g, int j) {
    lev.idry(j) = init_scratch.iwork_s_global(g);
    fld.eta2(j) = r.rwork(g);
  });

  const Messages turb{"init: nc node1", "init: nc node2"};
  r.read_levels("q2", Kind::node, mix.q2, turb);
  r.read_levels("xl", Kind::node, mix.xl, turb);
  r.read_levels("dfv", Kind::node, mix.dfv, turb);
  r.read_levels("dfh", Kind::node, mix.dfh, turb);
  r.read_levels("dfq1", Kind::node, mix.dfq1, turb);
  r.read_levels("dfq2", Kind::node, mix.dfq2, turb);
}

template <class T>
[[noreturn]] void bad_stored(const char* name, T v, const char* why) {
  abort_ff(std::string("init: ") + hot_file + ": variable " + name + " " + why + ":", v);
}

// A continued run starts from the stored time, step and file number: they must give whole
// record counts and names.
void check_stored_start(double t, int iths, int ifile) {
  if (!std::isfinite(t) || t < 0.0) bad_stored("time", t, "is not a time of the run");
  if (iths < 0 || iths == INT_MAX) bad_stored("iths", iths, "is not a step of the run");
  if (ifile < 1) bad_stored("ifile", ifile, "is not an output file number");
  // A continued run whose rnday ends at or before the stored step runs no step: it is said in
  // the run log and the warning file (a run that only rewrites the state of the restart is
  // allowed).
  if (run.last_step <= iths) {
    const std::string w = ff(std::string("init: ") + hot_file + ": no step is run: rnday ends" +
                                 " the run at step",
                             run.last_step, "(time", run.last_step * param.dt,
                             "s), at or before the restart at step", iths, "(time", t, "s)");
    if (par.myrank == 0) mirror_line(w);
    warn_line(w);
  }
  // The stored output file number follows from the restart's step and the ihfskip of the run
  // that wrote it (whose restart steps are multiples of its ihfskip); another ihfskip would
  // number the records of the continued run from the wrong file.
  const long long expected = iths / param.ihfskip + 1;
  if (ifile != expected) {
    if (ifile > 1 && iths % (ifile - 1) == 0)
      abort_ff(std::string("init: ") + hot_file + " was written with ihfskip", iths / (ifile - 1),
               "(step", iths, "in output file", ifile, "); param.in has ihfskip", param.ihfskip);
    abort_ff(std::string("init: ") + hot_file + ": output file", ifile, "at step", iths,
             "does not follow from ihfskip", param.ihfskip, "of param.in, which gives file",
             expected);
  }
  auto records = [&](double interval, const char* what) {
    if (interval > 0.0 && !(t / interval < 2147483648.0))
      abort_ff(std::string("init: ") + hot_file + ": variable time gives more than 2^31 " +
                   what + " intervals:",
               t, interval);
  };
  records(param.dt, "time-step");
  if (param.nws >= 1 && param.nws <= 4) records(param.wtiminc, "wind-record");
  for (int m = 1; m <= n_tr_modules; ++m)
    if (param.ntr_module(m) > 0 && param.inu_tr(m) == 2) {
      records(param.step_nu_tr, "nudging-record");
      break;
    }
}

// Byte offset just after the first `lines` lines of `path`; -1 when the file is shorter.
long long offset_after_lines(const std::string& path, long long lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  long long off = 0, seen = 0;
  char buf[1 << 16];
  while (seen < lines && in) {
    in.read(buf, sizeof buf);
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got && seen < lines; ++i) {
      ++off;
      if (buf[i] == '\n') ++seen;
    }
  }
  return seen < lines ? -1 : off;
}

// Station files of a continued run: each flagged file is cut right after the records of the
// stored steps, and the next record is written there.
void position_station_files(int iths) {
  const Stations& s = sta;
  const long long lines_per_record = 1 + (std::max(s.nout_sta, 1) - 1) / 6000;
  const long long records = param.nspool_sta > 0 ? iths / param.nspool_sta : 0;
  for (int k = 1; k <= s.nvar_sta; ++k) {
    const int u = unit_staout + k;
    if (!unit_is_open(u)) continue;
    std::FILE* fp = unit_file(u);
    std::fflush(fp);
    if (s.sta_flag(k) != 1 || records == 0) {
      std::fseek(fp, 0, SEEK_SET);
      continue;
    }
    const std::string& name = unit_name(u);
    const long long off = offset_after_lines(name, records * lines_per_record);
    if (off < 0)
      abort_ff("init: station file " + name + " holds fewer records than the stored run wrote:",
               records);
    if (ftruncate(fileno(fp), static_cast<off_t>(off)) != 0 ||
        std::fseek(fp, static_cast<long>(off), SEEK_SET) != 0)
      abort_ff("init: cannot position station file " + name + " after record", records);
  }
}

}  // namespace

void init_hot_start(int& iths) {
  double time = 0.0;
  {
    NcFile f = NcFile::open(hot_file, false, "init", "init: hotstart.nc not found");
    HotReader r(f);
    check_dimensions(f);
    time = r.scalar<double>("time", {"init: nc time1", "init: nc time2"});
    iths = r.scalar<int>("iths", {"init: nc iths1", "init: nc iths2"});
    run.ifile = r.scalar<int>("ifile", {"init: nc ifile1", "init: nc ifile2"});
    if (param.ihot == 2) check_stored_start(time, iths, run.ifile);
    read_fields(r);
    r.release();
    f.close("init: nc close");
  }

  if (param.itur == 3 || param.itur == 5)
    for (int i = 1; i <= dom.npa; ++i)
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        mix.q2(k, i) = std::max(gls.q2min, mix.q2(k, i));
        mix.xl(k, i) = std::max(mix.xl_min_node(i), mix.xl(k, i));
      }

  if (param.ihot == 1) {
    time = 0.0;
    iths = 0;
  }
  run.time = time;
  run.iths = iths;
  if (par.myrank == 0) mirror_line(ff("hot start at time=", time, iths, " ; stack #=", run.ifile));

  init_wind_series();

  if (param.iout_sta != 0 && par.myrank == 0) position_station_files(iths);
}

}  // namespace korvel
