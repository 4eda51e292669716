/*
 * Fills the tracer-module and output-switch parts of the shared settings in param, in two chains
 * of calls. setup_tracer_modules sets the counts and names from which read_ic_keys and
 * read_tracer_nudging_keys build their parameter names, so it has to run before them. In the same
 * way setup_output_table sets the keys and nout_avail that read_output_switches loops over. A
 * value outside the accepted set stops the run.
 */
#include "init/tracer_modules.hpp"

#include <string>

#include "init/read_params.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/param_reader.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"

namespace korvel {

namespace {

// Names of the global outputs in output order; each is also the key of its switch.
constexpr const char* output_names[] = {
    "elev", "pres", "airt", "shum", "srad", "flsu", "fllu", "radu", "radd", "flux",
    "evap", "prcp", "bdrc", "wind", "wist", "dahv", "vert", "temp", "salt", "conc",
    "tdff", "vdff", "kine", "mixl", "hvel", "hvel_side", "vert_elem", "temp_elem",
    "salt_elem"};
constexpr int n_outputs_defined = sizeof(output_names) / sizeof(output_names[0]);
// Ties the count to the table: a name added or removed stops the build until this number is
// changed too.
static_assert(n_outputs_defined == 29);

// A string longer than n is cut to n characters.
std::string pad_right(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

}  // namespace

void setup_tracer_modules() {
  Settings& p = param;
  for (int i = 1; i <= n_tr_modules; ++i) {
    p.ntr_module(i) = 0;
    p.tr_modname(i).clear();
  }
  p.ntr_module(1) = 1;
  p.ntr_module(2) = 1;
  p.tr_modname(1) = "TEM";
  p.tr_modname(2) = "SAL";

  p.ntracers = 0;
  for (int i = 1; i <= n_tr_modules; ++i) p.ntracers += p.ntr_module(i);
  // The ranges are closed and follow one another without gaps: counts 1, 1, 0 give 1..1, 2..2 and
  // 3..2, so a module without tracers has an empty range that ends one below its start.
  int before = 0;
  for (int i = 1; i <= n_tr_modules; ++i) {
    p.tr_range(1, i) = before + 1;
    p.tr_range(2, i) = before + p.ntr_module(i);
    before += p.ntr_module(i);
  }

  if (par.myrank == 0) {
    std::string counts = " # of tracers in each module:";
    for (int i = 1; i <= n_tr_modules; ++i) counts += ff(p.ntr_module(i));
    mirror_line(counts);
    mirror_line(ff("Total # of tracers=", p.ntracers));
    std::string ranges = " Index ranges of each module:";
    for (int i = 1; i <= n_tr_modules; ++i) ranges += ff(p.tr_range(1, i), p.tr_range(2, i));
    mirror_line(ranges);
  }
}

void read_ic_keys() {
  Settings& p = param;
  // A module without tracers keeps -100, as its key is not looked up.
  for (int i = 1; i <= n_tr_modules; ++i) p.flag_ic(i) = -100;
  for (int i = 1; i <= n_tr_modules; ++i)
    if (p.ntr_module(i) >= 1) p.flag_ic(i) = get_param_int(param_file, "ic_" + p.tr_modname(i));
  if (p.flag_ic(1) != p.flag_ic(2)) parallel_abort("INIT: T,S must have same i.c");
}

void read_tracer_nudging_keys() {
  Settings& p = param;
  for (int i = 1; i <= n_tr_modules; ++i) p.inu_tr(i) = 0;
  for (int i = 1; i <= n_tr_modules; ++i) {
    if (p.ntr_module(i) < 1) continue;
    p.inu_tr(i) = get_param_int(param_file, "inu_" + p.tr_modname(i));
    if (p.inu_tr(i) < 0 || p.inu_tr(i) > 2) abort_ff("Wrong inu_tr:", i, p.inu_tr(i));
  }
}

void setup_output_table() {
  Settings& p = param;
  for (int i = 1; i <= max_outputs; ++i) {
    p.out_key(i).clear();
    p.out_on(i) = 0;
  }
  for (int i = 1; i <= n_outputs_defined; ++i)
    p.out_key(i) = pad_right(output_names[i - 1], out_key_len);
  p.nout_avail = n_outputs_defined;
  if (par.myrank == 0) mirror_line(ff("Total # of available global outputs=", p.nout_avail));
}

void read_output_switches() {
  Settings& p = param;
  for (int i = 1; i <= p.nout_avail; ++i) {
    // The keys are held padded to out_key_len, so the blanks must come off before the lookup.
    p.out_on(i) = get_param_int(param_file, trim(p.out_key(i)));
    if (p.out_on(i) != 0 && p.out_on(i) != 1)
      abort_ff("Unknown output option", i, p.out_on(i), p.out_key(i));
  }
}

}  // namespace korvel
