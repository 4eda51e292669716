/*
 * Reads bctides.in from top to bottom into the shared obc state: tidal-potential constituents,
 * boundary frequencies, then one block per open segment. The kinds on a segment's header line
 * decide which lines follow it, and each reader must take exactly the lines of its own section, or
 * everything after it is read out of step. Counters collected on the way record how many segments
 * or nodes use certain kinds. The grid, the parameters and the allocated and filled state must
 * exist before init_open_boundaries is called.
 */
#include "init/open_boundaries.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "init/init_phases.hpp"
#include "runtime/node_files.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_reader.hpp"
#include "runtime/text_series.hpp"
#include "state/grid_state.hpp"
#include "state/momentum_state.hpp"
#include "state/obc_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr double pi = 3.141592653589793;

double radians(double deg) { return deg * pi / 180.0; }

// The values of one line of "bctides.in", taken in order; `what` names the line in messages.
class Line {
 public:
  // Building a Line consumes the next line of the file, so the order of construction is the order
  // of reading. Values left over after the last one asked for are ignored.
  Line(TextReader& in, std::string what) : in_(in), what_(std::move(what)) {
    line_ = in_.read_line(what_);
  }
  int integer(std::string_view name) {
    const std::string_view tok = token(name);
    std::int64_t v = 0;
    // Parsed in 64 bits first, so a number such as 3000000000 is refused here and not wrapped to
    // fit an int.
    if (parse_int(tok, v) != ParseStatus::ok || v < INT32_MIN || v > INT32_MAX)
      in_.fail("expected an integer (" + std::string(name) + ") on " + what_ + ", found " +
               quote_token(tok));
    return static_cast<int>(v);
  }
  double real(std::string_view name) {
    const std::string_view tok = token(name);
    double v = 0.0;
    if (parse_real(tok, v) != ParseStatus::ok)
      in_.fail("expected a real number (" + std::string(name) + ") on " + what_ + ", found " +
               quote_token(tok));
    return v;
  }

 private:
  std::string_view token(std::string_view name) {
    std::string_view tok;
    // count_ holds the number of values already taken, so a line with two values where a third is
    // wanted reports value 3 as expected and 2 as found.
    if (!next_token(line_, pos_, tok))
      in_.fail("too few values on " + what_ + ": expected " + std::string(name) + " (value " +
               std::to_string(count_ + 1) + "), found " + std::to_string(count_));
    ++count_;
    return tok;
  }

  TextReader& in_;
  std::string what_;
  std::string_view line_;
  std::size_t pos_ = 0;
  int count_ = 0;
};

// These three fragments are appended to a description, giving for example "the elevation harmonic
// of open segment 2, frequency 1, node 3".
std::string seg(int k) { return " of open segment " + std::to_string(k); }
std::string freq(int f) { return ", frequency " + std::to_string(f); }
std::string node(int j) { return ", node " + std::to_string(j); }

// A count of items that each take at least `lines_each` lines cannot exceed what the rest of
// the file holds; checked before anything is sized by it.
void check_count_fits(const TextReader& in, std::int64_t count, int lines_each,
                      std::string_view name) {
  // With a size of 12 and two lines for each item, a count of 6 passes and 7 is refused.
  if (count > static_cast<std::int64_t>(in.size()) / lines_each)
    in.fail(std::string(name) + " = " + std::to_string(count) +
            " is more than the rest of the file can hold");
}

// Step 4: longitudes and latitudes of "hgrid.ll" by line position.
void read_hgrid_ll() {
  read_node_file("hgrid.ll", "", 2, accept_any, [](int ip, const double* v) {
    const double lon = radians(v[0]), phi = radians(v[1]);
    dom.xlon(ip) = lon;
    dom.ylat(ip) = phi;
    const double s = std::sin(phi), c = std::cos(phi);
    // The latitude functions of the long-period, diurnal and semidiurnal tidal potential, stored
    // in that order at 1 to 3. At 30 degrees they are -0.25, 0.866 and 0.75.
    mom.tpot_lat_factor(1, ip) = 3.0 * s * s - 1.0;
    mom.tpot_lat_factor(2, ip) = std::sin(2.0 * phi);
    mom.tpot_lat_factor(3, ip) = c * c;
  });
}

// Steps 2-4: the tidal-potential constituents.
void read_tidal_potential(TextReader& in, ObcForcing& o) {
  {
    Line l(in, "line 2 (ntpot, tpot_min_depth)");
    o.ntpot = l.integer("ntpot");
    o.tpot_min_depth = l.real("tpot_min_depth");
  }
  if (o.ntpot < 0) in.fail("ntpot must not be negative, found " + std::to_string(o.ntpot));
  // Without constituents hgrid.ll is not read here and the constituent arrays are not sized.
  if (o.ntpot < 1) return;
  check_count_fits(in, o.ntpot, 2, "ntpot");
  alloc_or_abort("MAIN: allocation failure for tamp etc", [&] {
    o.tamp.resize(o.ntpot);
    o.tpot_nodal.resize(o.ntpot);
    o.tpot_freq.resize(o.ntpot);
    o.tpot_species.resize(o.ntpot);
    o.tpot_phase.resize(o.ntpot);
  });
  read_hgrid_ll();
  for (int c = 1; c <= o.ntpot; ++c) {
    const std::string name = "tidal constituent " + std::to_string(c);
    in.read_line("the name of " + name);
    Line l(in, "the line of " + name);
    o.tpot_species(c) = l.integer("species");
    o.tamp(c) = l.real("amplitude");
    o.tpot_freq(c) = l.real("frequency");
    o.tpot_nodal(c) = l.real("nodal factor");
    const double phase = l.real("phase");
    if (o.tpot_species(c) < 0 || o.tpot_species(c) > 2)
      abort_ff("Illegal tidal species #", o.tpot_species(c));
    o.tpot_phase(c) = radians(phase);
  }
}

// Step 5: the boundary forcing frequencies.
void read_frequencies(TextReader& in, ObcForcing& o) {
  {
    Line l(in, "the line of nbfreq");
    o.nbfreq = l.integer("nbfreq");
  }
  if (o.nbfreq < 0) in.fail("nbfreq must not be negative, found " + std::to_string(o.nbfreq));
  if (o.nbfreq < 1) return;
  check_count_fits(in, o.nbfreq, 2, "nbfreq");
  const int n = grd.nope_global, m = grd.mnond_global, nf = o.nbfreq;
  alloc_or_abort("MAIN: allocation failure for amig etc", [&] {
    o.amig.resize(nf);
    o.bfr_nodal.resize(nf);
    o.bfr_phase.resize(nf);
    // Indexed by segment, node and frequency. m must cover the longest segment; shorter segments
    // leave their last node entries unread.
    o.elev_bc_amp.resize(n, m, nf);
    o.elev_bc_phase.resize(n, m, nf);
    o.u_bc_amp.resize(n, m, nf);
    o.u_bc_phase.resize(n, m, nf);
    o.v_bc_amp.resize(n, m, nf);
    o.v_bc_phase.resize(n, m, nf);
  });
  for (int f = 1; f <= nf; ++f) {
    in.read_line("the name of forcing frequency " + std::to_string(f));
    Line l(in, "the line of forcing frequency " + std::to_string(f));
    o.amig(f) = l.real("angular frequency");
    o.bfr_nodal(f) = l.real("nodal factor");
    o.bfr_phase(f) = radians(l.real("phase"));
  }
}

// Elevation harmonics (kinds 3 and 5): per frequency a name line, then a line per node.
void read_elev_harmonics(TextReader& in, ObcForcing& o, int k) {
  // With nbfreq = 0 the loop does not run, so the segment takes no harmonic lines from the file.
  for (int f = 1; f <= o.nbfreq; ++f) {
    in.read_line("the frequency name" + seg(k) + freq(f));
    for (int j = 1; j <= grd.nond_global(k); ++j) {
      Line l(in, "the elevation harmonic" + seg(k) + freq(f) + node(j));
      o.elev_bc_amp(k, j, f) = l.real("amplitude");
      o.elev_bc_phase(k, j, f) = radians(l.real("phase"));
    }
  }
}

// Velocity harmonics (flow kinds 5 and -5).
void read_velocity_harmonics(TextReader& in, ObcForcing& o, int k) {
  for (int f = 1; f <= o.nbfreq; ++f) {
    in.read_line("the frequency name" + seg(k) + freq(f));
    for (int j = 1; j <= grd.nond_global(k); ++j) {
      Line l(in, "the velocity harmonic" + seg(k) + freq(f) + node(j));
      o.u_bc_amp(k, j, f) = l.real("u amplitude");
      o.u_bc_phase(k, j, f) = radians(l.real("u phase"));
      o.v_bc_amp(k, j, f) = l.real("v amplitude");
      o.v_bc_phase(k, j, f) = radians(l.real("v phase"));
    }
  }
}

// Kinds 1 and 4 take no line from this file and are only counted. Kind 5 is counted like 4 and
// then reads harmonics like 3.
void read_elevation_block(TextReader& in, ObcForcing& o, int k) {
  const int nd = grd.nond_global(k);
  switch (o.iettype(k)) {
    case 0:
      break;
    case 1:
      ++o.n_elev_th_bnd;
      break;
    case 2: {
      Line l(in, "the elevation" + seg(k));
      o.elev_bc_value(1, k) = l.real("elevation");
      break;
    }
    case 3:
      read_elev_harmonics(in, o, k);
      break;
    case 4:
    case 5:
      ++o.n_elev_nc_bnd;
      o.n_elev_nc_nodes += nd;
      if (o.iettype(k) == 5) read_elev_harmonics(in, o, k);
      break;
    default:
      parallel_abort("Invalid iettype");
  }
}

// Runs after read_elevation_block, as the file is laid out, and needs iettype(k) already set:
// kinds -4 and -5 require an elevation kind other than 0, kinds -1 and -2 require 0.
void read_flow_block(TextReader& in, ObcForcing& o, int k) {
  const int kind = o.ifltype(k), nd = grd.nond_global(k);
  if (kind == 0) return;
  if (kind == 1) {
    ++o.n_flux_th_bnd;
  } else if (kind == 2) {
    Line l(in, "the discharge" + seg(k));
    o.flux_bc_value(k) = l.real("discharge");
  } else if (kind == 3) {
    for (int f = 1; f <= o.nbfreq; ++f) {
      in.read_line("the frequency name" + seg(k) + freq(f));
      Line l(in, "the discharge harmonic" + seg(k) + freq(f));
      // A discharge belongs to the whole segment, so its harmonic borrows the v arrays at node 1;
      // for kind 3 these entries are not velocities.
      o.v_bc_amp(k, 1, f) = l.real("amplitude");
      o.v_bc_phase(k, 1, f) = radians(l.real("phase"));
    }
  } else if (kind == 4 || kind == 5 || kind == -4 || kind == -5) {
    if (kind < 0) {
      if (o.iettype(k) == 0) abort_ff("vel. obc needs elev. to be specified: ", k);
      Line l(in, "the velocity nudging factors" + seg(k));
      o.vel_obc_nudge_in(k) = l.real("vel_obc_nudge_in");
      o.vel_obc_nudge_out(k) = l.real("vel_obc_nudge_out");
    }
    // Kinds 4, 5, -4 and -5 all count here: two such segments with 10 and 7 nodes give 2 segments
    // and 17 nodes.
    ++o.n_uv_nc_bnd;
    o.n_uv_nc_nodes += nd;
    if (kind == 5 || kind == -5) read_velocity_harmonics(in, o, k);
  } else if (kind == -1) {
    if (o.iettype(k) != 0) abort_ff("Flather obc requires iettype=0:", k);
    in.read_line("the line before the mean elevations" + seg(k));
    for (int j = 1; j <= nd; ++j) {
      Line l(in, "the mean elevation" + seg(k) + node(j));
      const double eta = l.real("mean elevation");
      int ip = 0;
      // Every process reads the value, but only one that holds the node stores it, under its local
      // number.
      if (dom.node_local(grd.iond_global(k, j), ip)) o.flather_eta_mean(ip) = eta;
    }
    in.read_line("the line before the velocity profiles" + seg(k));
    for (int j = 1; j <= nd; ++j) {
      Line l(in, "the velocity profile" + seg(k) + node(j));
      // All nvrt values of a node stand on one line, starting with level 1, and replace the -99
      // set by init_fill_state.
      for (int lev = 1; lev <= vgrid.nvrt; ++lev)
        o.u_bc_node(lev, j, k) = l.real("velocity of level " + std::to_string(lev));
    }
  } else if (kind == -2) {
    if (o.iettype(k) != 0) abort_ff("Discharge obc requires iettype=0:", k);
    Line l(in, "the rating-curve coefficients" + seg(k));
    for (int i = 1; i <= 4; ++i)
      o.discharge_rating_coef(i) = l.real("coefficient " + std::to_string(i));
  } else {
    abort_ff("Invalid ifltype:", kind);
  }
}

double nudging_factor(TextReader& in, int m, int k) {
  Line l(in, "the nudging factor of tracer module " + std::to_string(m) + seg(k));
  return l.real("nudging factor");
}

void read_tracer_block(TextReader& in, ObcForcing& o, int m, int k) {
  const int t0 = param.tr_range(1, m), t1 = param.tr_range(2, m);
  switch (o.itrtype(m, k)) {
    case 0:
      break;
    case 1:
      o.tr_obc_nudge(m, k) = nudging_factor(in, m, k);
      ++o.n_tr_th_bnd(m);
      // A file already open for an earlier segment stays open (same handle).
      for (int t = t0; t <= t1; ++t)
        o.tr_th_series(t) = open_text_series(tracer_series_name(m, t - t0 + 1));
      break;
    case 2: {
      // Tracers are numbered over all modules, t0 to t1 for this one, and their values share one
      // line; the nudging factor follows on a line of its own.
      Line l(in, "the tracer values of module " + std::to_string(m) + seg(k));
      for (int t = t0; t <= t1; ++t)
        o.tr_bc_value(t, 1, 1, k) = l.real("value of tracer " + std::to_string(t));
      o.tr_obc_nudge(m, k) = nudging_factor(in, m, k);
      break;
    }
    case 3:
      o.tr_obc_nudge(m, k) = nudging_factor(in, m, k);
      break;
    case 4:
      o.tr_obc_nudge(m, k) = nudging_factor(in, m, k);
      o.n_tr_nc_nodes(m) += grd.nond_global(k);
      break;
    default:
      abort_ff("Wrong itrtype:", k, o.itrtype(m, k));
  }
  // Kind 0 arrives with the 0.0 set by read_segment and passes. The negated test also stops the
  // run on a NaN.
  const double f = o.tr_obc_nudge(m, k);
  if (!(f >= 0.0 && f <= 1.0)) abort_ff("Tr. obc nudging factor wrong:", f, k);
}

void read_segment(TextReader& in, ObcForcing& o, const std::vector<int>& modules, int k) {
  std::vector<int> tr_kind;
  int count = 0;
  {
    Line l(in, "the header line" + seg(k));
    count = l.integer("node count");
    o.iettype(k) = l.integer("iettype");
    o.ifltype(k) = l.integer("ifltype");
    // One kind per module in use, in the order of modules: with modules 1, 2 and 5 the header
    // needs six integers.
    for (int m : modules) tr_kind.push_back(l.integer("itrtype of module " + std::to_string(m)));
  }
  if (o.ifltype(k) != 0) o.any_flow_bnd = true;
  // The readers below loop over the grid's node count, so a different count in the file would put
  // them out of step with its lines.
  if (count != grd.nond_global(k))
    abort_ff("Inconsistent # of nodes at open boundary", k, count, grd.nond_global(k));
  read_elevation_block(in, o, k);
  read_flow_block(in, o, k);
  // Clears the factor of all modules, since those not listed in the header are not visited by the
  // loop below.
  for (int m = 1; m <= n_tr_modules; ++m) o.tr_obc_nudge(m, k) = 0.0;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const int m = modules[i];
    o.itrtype(m, k) = tr_kind[i];
    read_tracer_block(in, o, m, k);
  }
}

}  // namespace

// pos counts from 1 within the module: the second tracer of a module named ABC gives "ABC_2.th".
std::string tracer_series_name(int m, int pos) {
  return param.tr_modname(m) + "_" + std::to_string(pos) + ".th";
}

void init_open_boundaries() {
  ObcForcing& o = obc;
  TextReader in("bctides.in");
  in.read_line("the title line");
  read_tidal_potential(in, o);
  read_frequencies(in, o);
  {
    Line l(in, "the line of the number of open segments");
    const int nope = l.integer("number of open segments");
    if (nope != grd.nope_global) abort_ff("Inconsistent # of open bnds", nope, grd.nope_global);
  }

  // Step 7: the modules in use, kinds unset, counters zero.
  std::vector<int> modules = {1, 2};
  // Modules 1 and 2 are expected in every segment header, the others only when they have tracers.
  for (int m = 3; m <= n_tr_modules; ++m)
    if (param.ntr_module(m) >= 1) modules.push_back(m);
  // read_segment sets kinds only for the listed modules, so -99 remains as the mark of a module
  // not in use.
  o.itrtype.fill(-99);
  // The block readers only add to these counters, so they must start from zero.
  o.n_elev_th_bnd = o.n_flux_th_bnd = 0;
  o.n_elev_nc_bnd = o.n_elev_nc_nodes = o.n_uv_nc_bnd = o.n_uv_nc_nodes = 0;
  o.n_tr_th_bnd.fill(0);
  o.n_tr_nc_nodes.fill(0);
  o.any_flow_bnd = false;
  // Sized before the segments are read, because read_tracer_block stores the opened series in it.
  alloc_or_abort("MAIN: 1st bnd forcings allocation failure",
                 [&] { o.tr_th_series.resize(param.ntracers); });

  for (int k = 1; k <= grd.nope_global; ++k) read_segment(in, o, modules, k);
}

}  // namespace korvel
