#include "hydraulics/hydraulic_structures.hpp"

#include <mpi.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_reader.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/grid_state.hpp"
#include "state/structure_state.hpp"

namespace korvel {

namespace {

// Fewest bytes a structure takes in the file (eight records of at least one value each) and
// a node pair (one line of two values): counts beyond what the file can hold are refused
// before anything is created for them.
constexpr std::int64_t min_structure_bytes = 16;
constexpr std::int64_t min_pair_bytes = 4;

// Reads the name token of a structure and checks it: it names a file in the working
// directory, so it may not be empty, hold "/" or a control character, and it is not cut.
std::string read_name(TextReader& in) {
  std::string tok;
  in.read_more(tok);
  // A name written in quotes, as a free-format character value may be.
  if (tok.size() >= 2 && (tok.front() == '\'' || tok.front() == '"') && tok.back() == tok.front())
    tok = tok.substr(1, tok.size() - 2);
  if (tok.empty()) in.fail("empty structure name");
  if (tok.size() > static_cast<std::size_t>(structure_name_len))
    in.fail("structure name " + quote_token(tok) + " is longer than " +
            std::to_string(structure_name_len) + " characters");
  for (const char c : tok) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f)
      in.fail("structure name " + quote_token(tok) +
              " may not hold \"/\" or a control character (it names a file in the working "
              "directory)");
  }
  tok.resize(structure_name_len, ' ');
  return tok;
}

void check_node(const TextReader& in, std::int64_t n, const char* what) {
  if (n < 1 || n > grd.np_global)
    in.fail(std::string(what) + " " + std::to_string(n) + " outside 1.." +
            std::to_string(grd.np_global));
}

// Reads the keyword's parameter lines into the record (and its child for a weir_culvert).
void read_parameters(TextReader& in, htblock_type& b) {
  switch (b.type_code) {
    case structure_transfer:
      in.read(b.flow);
      break;
    case structure_orifice:
    case structure_radial:
      in.read(b.elev, b.width, b.height);
      in.read(b.coef, b.frac_pos, b.frac_neg);
      break;
    case structure_weir:
    case structure_culvert:
      in.read(b.elev, b.width);
      in.read(b.coef, b.frac_pos, b.frac_neg);
      break;
    case structure_radial_relheight:
      in.read(b.elev, b.width, b.height);
      in.read(b.coef, b.coef2);
      in.read(b.frac_pos, b.frac_neg);
      break;
    case structure_weir_culvert: {
      in.read(b.elev, b.width);
      in.read(b.coef, b.frac_pos, b.frac_neg);
      htblock_type& c = b.child.create();
      in.read(c.count);
      in.read(c.elev, c.width);
      in.read(c.coef, c.frac_pos, c.frac_neg);
      break;
    }
    default:
      break;
  }
}

int type_of_keyword(std::string_view k) {
  // Compared whole and case-sensitively, in this order.
  static const std::pair<std::string_view, int> kinds[] = {
      {"transfer", structure_transfer},   {"orifice", structure_orifice},
      {"radial", structure_radial},       {"radial_relheight", structure_radial_relheight},
      {"weir", structure_weir},           {"culvert", structure_culvert},
      {"weir_culvert", structure_weir_culvert}};
  for (const auto& [name, code] : kinds)
    if (k == name) return code;
  return 0;
}

}  // namespace

std::string structure_name(const std::string& padded) {
  const std::size_t e = padded.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : padded.substr(0, e + 1);
}

void load_structures(const std::string& file) {
  StructureTable& h = hyd;
  TextReader in(file);
  int n = 0;
  in.read(n);
  if (n < 0) in.fail("negative number of structures nhtblocks: " + std::to_string(n));
  if (n > static_cast<std::int64_t>(in.size()) / min_structure_bytes)
    in.fail("nhtblocks " + std::to_string(n) + " is more structures than the file can hold");
  in.read(h.block_nudge);
  h.nhtblocks = n;
  h.htblocks.clear();
  h.th_series.clear();
  alloc_or_abort("load_structures: htblocks allocation failure", [&] { h.htblocks.resize(n); });
  if (!(h.block_nudge >= 0.0 && h.block_nudge < 1.0)) parallel_abort("MAIN: wrong block_nudge");
  if (h.block_nudge == 0.0 && n > 0) {
    // Accepted, but the structure flows are then never imposed: the face velocities keep what
    // the momentum phase started with, so every structure stays as it was (shut from rest).
    const std::string w =
        ff(file + ": block_nudge = 0: no structure flow is ever imposed, the structures stay shut");
    if (par.myrank == 0) mirror_line(w);
    warn_line(w);
  }

  std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
  for (int s = 1; s <= n; ++s) {
    int index = 0;
    in.read(index);  // the record begins here; the name follows within it
    if (index < 1 || index > n)
      in.fail("structure index " + std::to_string(index) + " outside 1.." + std::to_string(n));
    if (seen[static_cast<std::size_t>(index)])
      in.fail("structure index " + std::to_string(index) + " given twice");
    seen[static_cast<std::size_t>(index)] = 1;
    htblock_type& b = h.htblocks(index);
    b.name = read_name(in);

    in.read(b.npair, b.up_node, b.down_node);
    if (b.npair < 2)
      parallel_abort("load_structures: Too few pairs of nodes in hydraulic structure/transfer");
    check_node(in, b.up_node, "up_node");
    check_node(in, b.down_node, "down_node");
    if (b.npair > static_cast<std::int64_t>(in.size()) / min_pair_bytes)
      in.fail("npair " + std::to_string(b.npair) + " is more node pairs than the file holds");
    alloc_or_abort("load_structures: node_pairs allocation failure",
                   [&] { b.node_pairs.resize(2, b.npair); });
    for (int j = 1; j <= b.npair; ++j) {
      in.read(b.node_pairs(1, j), b.node_pairs(2, j));
      check_node(in, b.node_pairs(1, j), "pair node");
      check_node(in, b.node_pairs(2, j), "pair node");
    }

    std::string keyword;
    in.read(keyword);
    in.read(b.count);
    b.type_code = type_of_keyword(keyword);
    if (b.type_code == 0)
      abort_ff("Structure type code not recognized for hydraulic structure", b.name);
    read_parameters(in, b);

    int series = 0;
    in.read(series);
    if (series != 0) {
      b.th_unit = 0;
      b.installed = false;
    } else {
      b.th_unit = -1;
    }
  }
}

void release_structures() {
  StructureTable& h = hyd;
  if (h.nhtblocks < 1 || h.htblocks.empty()) return;
  int up = 0;
  MPI_Initialized(&up);
  int down = 0;
  MPI_Finalized(&down);
  for (Array1<MPI_Datatype>* types : {&h.htsend_type, &h.htrecv_type}) {
    for (std::int64_t r = types->lbound(1); r <= types->ubound(1); ++r) {
      MPI_Datatype& t = (*types)(r);
      if (t != MPI_DATATYPE_NULL && t != MPI_Datatype{} && up && !down) MPI_Type_free(&t);
    }
  }
  // Each record owns its node pairs and its child record, so clearing the table releases all
  // of them.
  h = StructureTable();
}

}  // namespace korvel
