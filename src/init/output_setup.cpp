// Phase 32: the number of the first output file, its header and the per-process numbering file
// that outside tools need to join the per-process outputs.
#include <string>

#include "init/init_phases.hpp"
#include "output/output_file.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr int unit_numbering = 34;
constexpr double pi = 3.141592653589793;

// Appends one free-format item to a record.
template <class T>
void add(std::string& s, const T& v) {
  s += ' ';
  s += ff_item(v);
}

// Each list follows the count that sizes it, so the file can be read in one forward pass; the
// order of the records is its format.
void write_numbering_file() {
  const Subdomain& d = dom;
  // The rank tag in the name keeps processes from writing over each other's file.
  TextWriter out(unit_numbering, "init_outputs", "outputs/local_to_global_" + rank_tag(par.myrank));
  {
    std::string s;
    // The braced list deduces a single element type, so all its entries must share one integer
    // type.
    for (long long v : {grd.ns_global, grd.ne_global, grd.np_global, vgrid.nvrt, par.nproc,
                        param.ntracers})
      s += " " + fmt_int(v, 10);
    // Modules without tracers are not skipped, so the position of a count identifies its module.
    for (int m = 1; m <= n_tr_modules; ++m) s += " " + fmt_int(param.ntr_module(m), 10);
    out.line(s);
  }
  out.line(ff("local to global mapping:"));
  out.line(ff(d.ne));
  for (int i = 1; i <= d.ne; ++i) out.line(ff(i, d.ielg(i)));
  out.line(ff(d.np));
  for (int i = 1; i <= d.np; ++i) out.line(ff(i, d.iplg(i)));
  out.line(ff(d.ns));
  for (int i = 1; i <= d.ns; ++i) out.line(ff(i, d.islg(i)));
  out.line(ff("Header:"));
  out.line(ff(param.start_year, param.start_month, param.start_day, param.start_hour,
              param.utc_start));
  // Model reals are narrowed only after the arithmetic on them is done in double.
  const auto f = [](double v) { return static_cast<float>(v); };
  out.line(ff(run.records_per_file, f(param.nspool * param.dt), param.nspool, vgrid.nvrt, vgrid.kz,
              f(param.h0), f(vgrid.h_s), f(vgrid.h_c), f(vgrid.theta_b), f(vgrid.theta_f),
              param.ics));
  {
    std::string s;
    // The two loops together give nvrt values: with nvrt = 30 and kz = 10, 9 from ztot and then 21
    // from sigma.
    for (int k = 1; k <= vgrid.kz - 1; ++k) add(s, f(vgrid.ztot(k)));
    for (int k = 1; k <= vgrid.nvrt - vgrid.kz + 1; ++k) add(s, f(vgrid.sigma(k)));
    out.line(s);
  }
  out.line(ff(d.np, d.ne));
  for (int i = 1; i <= d.np; ++i) {
    // Angles are held in radians and written in degrees, so pi / 2 becomes 90.
    if (param.ics == 1)
      out.line(ff(f(d.x(i)), f(d.y(i)), f(lev.dp_initial(i)), lev.node_bottom_init(i)));
    else
      out.line(ff(f(d.xlon(i) * 180.0 / pi), f(d.ylat(i) * 180.0 / pi), f(lev.dp_initial(i)),
                  lev.node_bottom_init(i)));
  }
  for (int i = 1; i <= d.ne; ++i) {
    std::string s;
    // The node count leads because row length varies: i34 = 4 gives five items.
    add(s, d.i34(i));
    for (int j = 1; j <= d.i34(i); ++j) add(s, d.elnode(j, i));
    out.line(s);
  }
  out.close();
}

}  // namespace

void init_outputs() {
  // With ihot = 2 the number already in run.ifile is kept, so it must be set before this call.
  if (param.ihot < 2) run.ifile = 1;
  fill_nc_header(0);
  write_numbering_file();
}

}  // namespace korvel
