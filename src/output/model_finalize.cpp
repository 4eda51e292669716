#include "output/model_finalize.hpp"

#include <string>

#include "output/output_file.hpp"
#include "runtime/clock.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "state/maxima_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

constexpr int unit_maxima = 33;

// I11 and n times (1X, E20.12).
std::string maxima_line(int node, std::initializer_list<double> values) {
  std::string s = fmt_int(node, 11);
  for (double v : values) {
    s += ' ';
    s += fmt_e(v, 20, 12);
  }
  return s;
}

}  // namespace

void write_maxima_files() {
  const Subdomain& d = dom;
  const std::string tag = rank_tag(par.myrank);
  {
    TextWriter out(unit_maxima, "model_finalize", "outputs/maxelev_" + tag);
    out.line(ff(d.np, par.nproc));
    for (int i = 1; i <= d.np; ++i)
      out.line(maxima_line(d.iplg(i), {d.x(i), d.y(i), maxima.elev_max(i)}));
    out.close();
  }
  {
    TextWriter out(unit_maxima, "model_finalize", "outputs/maxdahv_" + tag);
    out.line(ff(d.np, par.nproc));
    for (int i = 1; i <= d.np; ++i)
      out.line(maxima_line(d.iplg(i), {d.x(i), d.y(i), maxima.dahv_max(i), maxima.dahv_max_uv(1, i),
                                       maxima.dahv_max_uv(2, i)}));
    out.close();
  }
}

void model_finalize() {
  if (run.max_diff_number > 0.5)
    warn_line(ff("MAIN: max. diffusion # exceeds 0.5:", run.max_diff_number));
  write_maxima_files();
  // Every process's output file is complete on disk before the run is reported as done.
  close_output_file();
  parallel_barrier();
  // Every file written through a unit must have received all of it before the run is reported
  // as done: the run log and the fatal log close last, so that a failure of one of the others
  // still reaches them.
  for (int u = 1; u <= 2000; ++u)
    if (u != unit_mirror && u != unit_fort11) close_unit_checked(u);
  if (par.myrank == 0) {
    std::string date, time;
    wall_clock(date, time);
    mirror_line("Run completed successfully at " + date + ", " + time);
  }
  close_unit_checked(unit_mirror);
  close_unit_checked(unit_fort11);
}

}  // namespace korvel
