// The hydraulic-structure phase of the time step.
#include <mpi.h>

#include <algorithm>
#include <vector>

#include "hydraulics/structure_flow.hpp"
#include "hydraulics/structure_series.hpp"
#include "runtime/abort.hpp"
#include "runtime/repro_sum.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/request_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/hydraulics_step.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// Tag of the downstream elevations of the structures.
constexpr int tag_ht_elev = 601;

// Brings every process the elevations at the downstream reference nodes it asked for at
// start-up, into block_ref_elev (-1.0e6 where none arrives).
void exchange_downstream_elevations(StructureTable& h, Array1<double>& eta2) {
  h.block_ref_elev.fill(-1.0e6);
  PointRequests& q = preq;
  const int nproc = par.nproc;
  for (int r = 0; r < nproc; ++r) {
    q.srqst(r + 1) = MPI_REQUEST_NULL;
    if (h.nhtsend1(r) != 0 && MPI_Isend(eta2.data(), 1, h.htsend_type(r), r, tag_ht_elev,
                                        par.comm, &q.srqst(r + 1)) != MPI_SUCCESS)
      parallel_abort("MAIN: send error (2)");
  }
  for (int r = 0; r < nproc; ++r) {
    q.rrqst(r + 1) = MPI_REQUEST_NULL;
    if (h.nhtrecv1(r) != 0 && MPI_Irecv(h.block_ref_elev.data(), 1, h.htrecv_type(r), r,
                                        tag_ht_elev, par.comm, &q.rrqst(r + 1)) != MPI_SUCCESS)
      parallel_abort("MAIN: recv error (2)");
  }
  int rc = MPI_Waitall(nproc, q.rrqst.data(), q.rstat.data());
  if (rc != MPI_SUCCESS) parallel_abort("MAIN: mpi_waitall rrqst tag=601", rc);
  rc = MPI_Waitall(nproc, q.srqst.data(), q.sstat.data());
  if (rc != MPI_SUCCESS) parallel_abort("MAIN: mpi_waitall srqst tag=601", rc);
}

// The flow of every structure. It is computed once, on the lowest-ranked process where its
// up_node is resident, so the sum over the processes is that one value, with the same bits
// on any number of processes.
void structure_flows(StructureTable& h, const Subdomain& d, const Array1<double>& eta2) {
  const int n = h.nhtblocks;
  h.block_flow_flag_local.fill(0);
  h.q_block_local.fill(0.0);
  for (int i = 1; i <= n; ++i) {
    const htblock_type& b = h.htblocks(i);
    int up = 0, dn = 0;
    if (!d.node_local(b.up_node, up) || up > d.np || d.node_owner(b.up_node) != par.myrank)
      continue;
    double e_down = 0.0;
    if (d.node_local(b.down_node, dn)) {
      e_down = eta2(dn);
    } else {
      e_down = h.block_ref_elev(i);
      if (e_down < -999999.0)
        abort_ff("MAIN: htexchange not rite:", i, b.up_node, b.down_node,
                 d.ipgl(b.down_node).rank);
    }
    compute_structure_flow(i, eta2(up), e_down, h.q_block_local(i));
    h.block_flow_flag_local(i) += 1;
  }
  mpi_check(MPI_Allreduce(h.q_block_local.data(), h.q_block.data(), n, par.rtype, MPI_SUM,
                          par.comm),
            "MAIN: allreduce of the structure flows");
  mpi_check(MPI_Allreduce(h.block_flow_flag_local.data(), h.block_flow_flag.data(), n,
                          par.itype, MPI_SUM, par.comm),
            "MAIN: allreduce of the structure flow counts");
  for (int i = 1; i <= n; ++i) {
    if (h.block_flow_flag(i) < 1) abort_ff("MAIN: q_block left out:", i, h.block_flow_flag(i));
    h.q_block(i) /= h.block_flow_flag(i);
  }
}

}  // namespace

void structure_marks(StructureTable& h, const Subdomain& d, const Array1<double>& eta2, double h0,
                     MPI_Comm comm, int it) {
  const int n = h.nhtblocks;
  const Array2<int>& mark = h.ht_node_mark;
  const auto installed = [&](int m) { return m >= 1 && h.htblocks(m).installed; };

  h.ht_elem_flag.fill(0);
  for (int e = 1; e <= d.nea; ++e) {
    int m = mark(1, d.elnode(1, e));
    for (int j = 2; j <= d.i34(e); ++j) m = std::min(m, mark(1, d.elnode(j, e)));
    if (installed(m)) h.ht_elem_flag(e) = m;
  }

  // Face areas: (face, structure) accumulators, each side counted once over all processes;
  // kept between steps.
  static std::vector<ReproSum> area;
  alloc_or_abort("MAIN: block_face_area allocation failure",
                 [&] { area.resize(2 * static_cast<std::size_t>(n)); });
  for (ReproSum& a : area) a.clear();
  const auto at = [](int f, int i) {
    return 2 * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(f - 1);
  };
  h.ht_side_mark.fill(0.0);
  for (int j = 1; j <= d.nsa; ++j) {
    const int p = d.isidenode(1, j), q = d.isidenode(2, j);
    const int m = std::min(mark(1, p), mark(1, q));
    if (!installed(m) || mark(1, p) != mark(1, q)) continue;
    h.ht_side_mark(1, j) = m;
    if (mark(2, p) != mark(2, q)) {
      h.ht_side_mark(2, j) = -1.0;
      continue;
    }
    const int f = mark(2, p);
    h.ht_side_mark(2, j) = f;
    if (j <= d.ns && d.side_owner(d.islg(j)) == d.myrank)
      area[at(f, m)].add(std::max(h0, (eta2(p) + eta2(q)) / 2.0 + d.dps(j)) * d.distj(j));
  }
  static std::vector<double> total;
  alloc_or_abort("MAIN: block_face_area allocation failure",
                 [&] { total.assign(2 * static_cast<std::size_t>(n), 0.0); });
  reproducible_sums(area, total, comm);

  h.block_vel.fill(-99.0);
  if (h.block_face_area.extent(2) != n) h.block_face_area.resize(2, n);
  for (int i = 1; i <= n; ++i) {
    for (int f = 1; f <= 2; ++f) h.block_face_area(f, i) = total[at(f, i)];
    if (!h.htblocks(i).installed) continue;
    for (int f = 1; f <= 2; ++f) {
      const double a = total[at(f, i)];
      if (a <= 0.0) abort_ff("MAIN: Block areas<=0:", i, f, a, it);
      h.block_vel(f, i) = h.q_block(i) / a;
    }
  }
}

bool structures_active() { return param.ihydraulics != 0 && hyd.nhtblocks > 0; }

namespace {

// Depth-integrated flux through face side s of structure jb [m2 s-1], positive downstream
// (along block_dir, from face 1 to face 2), on either face.
double face_side_flux(const StructureTable& h, int s, int jb) {
  const Subdomain& d = dom;
  const double dn = h.block_dir(1, jb) * d.sframe(1, 1, s) + h.block_dir(2, jb) * d.sframe(2, 1, s) +
                    h.block_dir(3, jb) * d.sframe(3, 1, s);
  const double sgn = dn < 0.0 ? -1.0 : 1.0;
  return sgn * (stp.uv_int_side(1, s) * geo.side_nx(s) + stp.uv_int_side(2, s) * geo.side_ny(s));
}

// Depth of face side s in the face area [m].
double face_side_depth(int s) {
  const int a = dom.isidenode(1, s), b = dom.isidenode(2, s);
  return std::max(param.h0, (fld.eta2(a) + fld.eta2(b)) / 2.0 + dom.dps(s));
}

// The face a flow leaves: face 1 for a flow along block_dir, face 2 against it.
int giving_face(double flow) { return flow >= 0.0 ? 1 : 2; }

// The distinct face sides of installed structures through resident node i, from the elements
// of its ball.
void face_sides_of(int i, std::vector<int>& faces) {
  const StructureTable& h = hyd;
  const Subdomain& d = dom;
  faces.clear();
  for (int jb = 1; jb <= d.nne(i); ++jb) {
    const int ie = d.indel(jb, i);
    for (int j = 1; j <= d.i34(ie); ++j) {
      const int s = d.elside(j, ie);
      if ((d.isidenode(1, s) == i || d.isidenode(2, s) == i) && h.ht_side_mark(1, s) > 0.0 &&
          h.ht_side_mark(2, s) > 0.0 && std::find(faces.begin(), faces.end(), s) == faces.end())
        faces.push_back(s);
    }
  }
}

// The share of face side s of face f of structure jb in the face's flow [nondim]: on the face
// the flow leaves, its part of the wet sides' cross-section (0 for a dry side: a dry side
// gives nothing); on the face it enters, its part of the whole face, dry sides at depth h0, so
// that water can reach a dry face.
double face_side_share(const StructureTable& h, int s, int jb, int f) {
  if (f == giving_face(h.block_face_flux(jb))) {
    if (lev.idry_s(s) != 0 || !(h.block_face_wet_area(f, jb) > 0.0)) return 0.0;
    return face_side_depth(s) * dom.distj(s) / h.block_face_wet_area(f, jb);
  }
  return face_side_depth(s) * dom.distj(s) / h.block_face_area(f, jb);
}

std::vector<int> g_faces;  // face sides through one node

}  // namespace

void structure_face_fluxes() {
  StructureTable& h = hyd;
  const Subdomain& d = dom;
  const int n = h.nhtblocks;
  const double th = param.thetai, bn = h.block_nudge;
  // Per structure and face: the velocity flux, then the wet cross-section; kept between steps.
  static std::vector<ReproSum> sum;
  static std::vector<double> total;
  alloc_or_abort("MAIN: block face flux allocation failure", [&] {
    sum.resize(4 * static_cast<std::size_t>(n));
    total.assign(4 * static_cast<std::size_t>(n), 0.0);
  });
  for (ReproSum& a : sum) a.clear();
  const auto at = [](int f, int i) {
    return 2 * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(f - 1);
  };
  const std::size_t wet = 2 * static_cast<std::size_t>(n);
  for (int s = 1; s <= d.ns; ++s) {
    if (h.ht_side_mark(1, s) <= 0.0 || h.ht_side_mark(2, s) <= 0.0) continue;
    if (d.side_owner(d.islg(s)) != d.myrank) continue;
    const int jb = static_cast<int>(h.ht_side_mark(1, s));
    const int f = static_cast<int>(h.ht_side_mark(2, s));
    sum[at(f, jb)].add(face_side_flux(h, s, jb) * d.distj(s));
    if (lev.idry_s(s) == 0) sum[wet + at(f, jb)].add(face_side_depth(s) * d.distj(s));
  }
  reproducible_sums(sum, total, par.comm);
  if (h.block_face_flux.size() != n) h.block_face_flux.resize(n);
  if (h.block_face_wet_area.extent(2) != n) h.block_face_wet_area.resize(2, n);
  for (int i = 1; i <= n; ++i) {
    for (int f = 1; f <= 2; ++f) h.block_face_wet_area(f, i) = total[wet + at(f, i)];
    const double q0 = 0.5 * (total[at(1, i)] + total[at(2, i)]);
    double flux = (1.0 - th) * q0 + th * ((1.0 - bn) * q0 + bn * h.q_block(i));
    // A face without a wet side holds no water to give: the structure passes nothing, in the
    // elevation system and in the face velocities of the momentum.
    if (!(h.block_face_wet_area(giving_face(flux), i) > 0.0)) flux = 0.0;
    h.block_face_flux(i) = flux;
    if (h.htblocks(i).installed && h.q_block(i) != 0.0 &&
        !(h.block_face_wet_area(giving_face(h.q_block(i)), i) > 0.0)) {
      h.q_block(i) = 0.0;
      h.block_vel(1, i) = h.block_vel(2, i) = 0.0;
    }
  }
}

double structure_rhs(int i) {
  const StructureTable& h = hyd;
  face_sides_of(i, g_faces);
  double rhs = 0.0;
  for (const int s : g_faces) {
    const int jb = static_cast<int>(h.ht_side_mark(1, s));
    const int f = static_cast<int>(h.ht_side_mark(2, s));
    if (lev.idry_s(s) == 0 &&
        lev.zcor_side(vgrid.nvrt, s) - lev.zcor_side(lev.side_bottom(s), s) < param.h0)
      parallel_abort("MAIN: hydrau. dep<h0");
    rhs -= param.dt * 0.5 * face_side_share(h, s, jb, f) * h.block_face_flux(jb) * (3 - 2 * f);
  }
  return rhs;
}

namespace {

// Calls take(structure, node, gives) for every resident node of the face that each structure's
// flow of this step leaves, counted once over the processes; `gives` when a wet face side of
// the node gives part of the flow.
template <class F>
void for_giving_face_nodes(F&& take) {
  const StructureTable& h = hyd;
  const Subdomain& d = dom;
  for (int i = 1; i <= d.np; ++i) {
    const int jb = h.ht_node_mark(1, i);
    if (jb < 1 || !h.htblocks(jb).installed || h.block_face_flux(jb) == 0.0) continue;
    const int f = h.ht_node_mark(2, i);
    if (f != giving_face(h.block_face_flux(jb))) continue;
    if (d.node_owner(d.iplg(i)) != d.myrank) continue;
    face_sides_of(i, g_faces);
    bool gives = false;
    for (const int s : g_faces)
      gives = gives || (static_cast<int>(h.ht_side_mark(1, s)) == jb && face_side_share(h, s, jb, f) > 0.0);
    take(jb, i, gives);
  }
}

// The least water [m] a node of a giving face may keep: h0 where the node gives part of the
// flow (it then dries and gives no more), the bed where it only follows its neighbours.
double least_water(bool gives) { return gives ? param.h0 : 0.0; }

}  // namespace

bool structures_overdrawn(const Array1<double>& eta, std::vector<int>& over) {
  const int n = hyd.nhtblocks;
  static std::vector<int> mine;
  alloc_or_abort("MAIN: structure overdraw allocation failure", [&] {
    mine.assign(static_cast<std::size_t>(n), 0);
    over.assign(static_cast<std::size_t>(n), 0);
  });
  for_giving_face_nodes([&](int jb, int i, bool gives) {
    if (eta(i) + dom.dp(i) < least_water(gives)) mine[static_cast<std::size_t>(jb - 1)] = 1;
  });
  mpi_check(MPI_Allreduce(mine.data(), over.data(), n, MPI_INT, MPI_MAX, par.comm),
            "MAIN: allreduce of the overdrawn structures");
  return std::find(over.begin(), over.end(), 1) != over.end();
}

void structure_overdraw_scales(const Array1<double>& eta_full, const Array1<double>& eta_without,
                               const std::vector<int>& over, std::vector<double>& scale) {
  const int n = hyd.nhtblocks;
  static std::vector<double> mine;
  alloc_or_abort("MAIN: structure overdraw allocation failure", [&] {
    mine.assign(static_cast<std::size_t>(n), 1.0);
    scale.assign(static_cast<std::size_t>(n), 1.0);
  });
  for_giving_face_nodes([&](int jb, int i, bool gives) {
    if (!over[static_cast<std::size_t>(jb - 1)]) return;
    const double least = least_water(gives);
    const double full = eta_full(i) + dom.dp(i), without = eta_without(i) + dom.dp(i);
    // Only where the structure's flow lowers the node below what it may keep.
    if (!(full < least) || !(without > full)) return;
    // A node that only follows its neighbours and would not keep it even without the flow is
    // not the structure's to keep.
    if (!gives && !(without > least)) return;
    // The elevation is linear in the flow: the node keeps `least` with this part of it (none
    // when a giving node would not keep it even without the flow).
    const double part = without > least ? (without - least) / (without - full) : 0.0;
    double& a = mine[static_cast<std::size_t>(jb - 1)];
    a = std::min(a, part);
  });
  mpi_check(MPI_Allreduce(mine.data(), scale.data(), n, MPI_DOUBLE, MPI_MIN, par.comm),
            "MAIN: allreduce of the structure flow limits");
}

void scale_structure_flows(const std::vector<double>& scale) {
  StructureTable& h = hyd;
  for (int i = 1; i <= h.nhtblocks; ++i) {
    const double a = scale[static_cast<std::size_t>(i - 1)];
    if (a == 1.0) continue;
    h.block_face_flux(i) *= a;
    h.q_block(i) *= a;
    if (h.htblocks(i).installed)
      for (int f = 1; f <= 2; ++f) h.block_vel(f, i) *= a;
  }
}

void structure_side_velocity(int j, int kbs, const Array3<double>& vel_prev) {
  const StructureTable& h = hyd;
  if (h.ht_side_mark(1, j) <= 0.0) return;
  const int b = static_cast<int>(h.ht_side_mark(1, j));
  const double bn = h.block_nudge;
  double u = 0.0, v = 0.0;  // the velocity relaxed towards
  if (h.ht_side_mark(2, j) > 0.0) {
    const int m = static_cast<int>(h.ht_side_mark(2, j));
    const double dn = h.block_dir(1, b) * dom.sframe(1, 1, j) +
                      h.block_dir(2, b) * dom.sframe(2, 1, j) +
                      h.block_dir(3, b) * dom.sframe(3, 1, j);
    const double q = dn < 0.0 ? -h.block_vel(m, b) : h.block_vel(m, b);
    u = q * geo.side_nx(j);
    v = q * geo.side_ny(j);
  } else {
    u = h.block_vel(1, b) * h.block_dir(1, b);
    v = h.block_vel(1, b) * h.block_dir(2, b);
  }
  for (int k = kbs; k <= vgrid.nvrt; ++k) {
    fld.su2(k, j) = (1.0 - bn) * vel_prev(1, k, j) + bn * u;
    fld.sv2(k, j) = (1.0 - bn) * vel_prev(2, k, j) + bn * v;
  }
}

void step_hydraulics() {
  StructureTable& h = hyd;
  if (h.nhtblocks < 1) return;
  update_structures_from_th(run.time);
  exchange_downstream_elevations(h, fld.eta2);
  structure_flows(h, dom, fld.eta2);
  structure_marks(h, dom, fld.eta2, param.h0, par.comm, run.it);
}

}  // namespace korvel

