// Hydraulic structures at start-up: the definitions of "hydraulics.in", the node marks and
// direction vectors of the structures, the per-structure arrays of the time step, and the
// point-to-point plan that brings each computing process the elevation at a structure's
// downstream reference node; later, the structure series positioned at the start time.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hydraulics/hydraulic_structures.hpp"
#include "hydraulics/structure_series.hpp"
#include "init/hydraulics_setup.hpp"
#include "init/init_phases.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/repro_sum.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/request_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

// Tag of the start-up messages that carry the node lists.
constexpr int tag_ht_nodes = 600;

void create_step_arrays(StructureTable& h, const Subdomain& d) {
  const int n = h.nhtblocks;
  alloc_or_abort("MAIN: Alloc failed (9)", [&] {
    h.ht_side_mark.resize(2, d.nsa);
    h.ht_elem_flag.resize(d.nea);
    h.q_block.resize(n);
    h.block_vel.resize(2, n);
    h.block_face_area.resize(2, n);
    h.block_face_wet_area.resize(2, n);
    h.block_face_flux.resize(n);
    h.q_block_local.resize(n);
    h.block_flow_flag_local.resize(n);
    h.block_flow_flag.resize(n);
  });
}

// The exchange plan of the downstream elevations: what this process asks of each rank
// (nhtrecv1, ht_send_nodes, ht_send_disp), what each rank asks of it (nhtsend1,
// ht_recv_nodes, ht_recv_disp), and the datatypes of the time step's tag-601 messages.
void exchange_plan(StructureTable& h, const Subdomain& d) {
  const int n = h.nhtblocks;
  const int nproc = par.nproc;
  alloc_or_abort("MAIN: Failed to alloc (17)", [&] {
    h.nhtrecv1.resize(Dim(0, nproc - 1));
    h.nhtsend1.resize(Dim(0, nproc - 1));
    h.ht_send_nodes.resize(n, Dim(0, nproc - 1));
    h.ht_send_disp.resize(n, Dim(0, nproc - 1));
    h.ht_recv_nodes.resize(n, Dim(0, nproc - 1));
    h.ht_recv_disp.resize(n, Dim(0, nproc - 1));
    h.block_ref_elev.resize(n);
    h.htrecv_type.resize(Dim(0, nproc - 1));
    h.htsend_type.resize(Dim(0, nproc - 1));
  });
  h.htrecv_type.fill(MPI_DATATYPE_NULL);
  h.htsend_type.fill(MPI_DATATYPE_NULL);

  // What this process asks for: the downstream node of every structure it computes (its
  // up_node is resident here) when another process holds that node.
  for (int i = 1; i <= n; ++i) {
    const htblock_type& b = h.htblocks(i);
    int up = 0;
    if (!d.node_local(b.up_node, up) || up > d.np) continue;
    const int r = d.ipgl(b.down_node).rank;
    if (r == par.myrank) continue;
    const int c = ++h.nhtrecv1(r);
    h.ht_send_nodes(c, r) = b.down_node;
    h.ht_send_disp(c, r) = i - 1;
  }

  if (MPI_Alltoall(h.nhtrecv1.data(), 1, par.itype, h.nhtsend1.data(), 1, par.itype,
                   par.comm) != MPI_SUCCESS)
    parallel_abort("MAIN: all2all(2)");
  for (int r = 0; r < nproc; ++r)
    if (h.nhtsend1(r) < 0 || h.nhtsend1(r) > n)
      abort_ff("MAIN: rank", r, "asks for", h.nhtsend1(r), "structure elevations of", n);

  PointRequests& q = preq;
  for (int r = 0; r < nproc; ++r) {
    q.srqst(r + 1) = MPI_REQUEST_NULL;
    if (h.nhtrecv1(r) > 0 &&
        MPI_Isend(&h.ht_send_nodes(1, r), h.nhtrecv1(r), par.itype, r, tag_ht_nodes, par.comm,
                  &q.srqst(r + 1)) != MPI_SUCCESS)
      parallel_abort("MAIN: send error (0)");
  }
  for (int r = 0; r < nproc; ++r) {
    q.rrqst(r + 1) = MPI_REQUEST_NULL;
    if (h.nhtsend1(r) > 0 &&
        MPI_Irecv(&h.ht_recv_nodes(1, r), h.nhtsend1(r), par.itype, r, tag_ht_nodes, par.comm,
                  &q.rrqst(r + 1)) != MPI_SUCCESS)
      parallel_abort("MAIN: recv error (0)");
  }
  int rc = MPI_Waitall(nproc, q.rrqst.data(), q.rstat.data());
  if (rc != MPI_SUCCESS) parallel_abort("MAIN: mpi_waitall rrqst tag=600", rc);
  rc = MPI_Waitall(nproc, q.srqst.data(), q.sstat.data());
  if (rc != MPI_SUCCESS) parallel_abort("MAIN: mpi_waitall srqst tag=600", rc);

  for (int r = 0; r < nproc; ++r)
    for (int j = 1; j <= h.nhtsend1(r); ++j) {
      const int g = h.ht_recv_nodes(j, r);
      int loc = 0;
      if (g < 1 || g > grd.np_global || !d.node_local(g, loc))
        parallel_abort("MAIN: send node not mine");
      h.ht_recv_disp(j, r) = loc - 1;
    }

  for (int r = 0; r < nproc; ++r) {
    if (h.nhtsend1(r) <= 0) continue;
    rc = MPI_Type_create_indexed_block(h.nhtsend1(r), 1, &h.ht_recv_disp(1, r), par.rtype,
                                       &h.htsend_type(r));
    if (rc != MPI_SUCCESS) parallel_abort("MAIN: create htsend_type", rc);
    rc = MPI_Type_commit(&h.htsend_type(r));
    if (rc != MPI_SUCCESS) parallel_abort("commit htsend_type", rc);
  }
  for (int r = 0; r < nproc; ++r) {
    if (h.nhtrecv1(r) <= 0) continue;
    rc = MPI_Type_create_indexed_block(h.nhtrecv1(r), 1, &h.ht_send_disp(1, r), par.rtype,
                                       &h.htrecv_type(r));
    if (rc != MPI_SUCCESS) parallel_abort("MAIN: create htrecv_type", rc);
    rc = MPI_Type_commit(&h.htrecv_type(r));
    if (rc != MPI_SUCCESS) parallel_abort("commit htrecv_type", rc);
  }
}

}  // namespace

void mark_structure_nodes(StructureTable& h, const Subdomain& d) {
  Array2<int>& ht_node_mark = h.ht_node_mark;
  alloc_or_abort("MAIN: Alloc failed (9)", [&] { ht_node_mark.resize(2, d.npa); });
  for (int i = 1; i <= h.nhtblocks; ++i) {
    htblock_type& b = h.htblocks(i);
    for (int j = 1; j <= b.npair; ++j)
      for (int k = 1; k <= 2; ++k) {
        int loc = 0;
        if (!d.node_local(static_cast<int>(b.node_pairs(k, j)), loc)) continue;
        b.on_rank = true;
        ht_node_mark(1, loc) = i;
        ht_node_mark(2, loc) = k;
      }
    int up = 0;
    if (d.node_local(b.up_node, up) && up <= d.np) b.on_rank = true;
  }
}

void structure_directions(const Array2<int>& ht_node_mark, int n, const Subdomain& d,
                          MPI_Comm comm, Array2<double>& block_dir) {
  std::vector<ReproSum> sum;
  std::vector<int> count, total;
  std::vector<double> dir;
  // Component k of structure i in the flat vectors.
  const auto at = [](int k, int i) {
    return 3 * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(k - 1);
  };
  alloc_or_abort("MAIN: failed to alloc. (15)", [&] {
    sum.resize(3 * static_cast<std::size_t>(n));
    count.assign(static_cast<std::size_t>(n), 0);
    total.assign(static_cast<std::size_t>(n), 0);
    dir.assign(3 * static_cast<std::size_t>(n), 0.0);
  });
  for (int e = 1; e <= d.ne; ++e) {
    int i = ht_node_mark(1, d.elnode(1, e));
    for (int j = 2; j <= d.i34(e); ++j) i = std::min(i, ht_node_mark(1, d.elnode(j, e)));
    if (i < 1) continue;
    for (int j = 1; j <= d.i34(e); ++j) {
      const int s = d.elside(j, e);
      const int a = d.isidenode(1, s), c = d.isidenode(2, s);
      if (ht_node_mark(1, a) != ht_node_mark(1, c))
        abort_ff("Check block nodes (0):", d.iplg(a), d.iplg(c));
      if (ht_node_mark(2, a) != 2 || ht_node_mark(2, c) != 2) continue;
      for (int k = 1; k <= 3; ++k)
        sum[at(k, i)].add(d.ssign(j, e) * d.sframe(k, 1, s));
      ++count[static_cast<std::size_t>(i - 1)];
    }
  }
  reproducible_sums(sum, dir, comm);
  alloc_or_abort("MAIN: Alloc failed (9)", [&] { block_dir.resize(3, n); });
  mpi_check(MPI_Allreduce(count.data(), total.data(), n, MPI_INT, MPI_SUM, comm),
            "MAIN: allreduce of the structure face counts");
  for (int i = 1; i <= n; ++i) {
    const int c = total[static_cast<std::size_t>(i - 1)];
    if (c == 0) abort_ff("MAIN: orphaned block face:", i);
    for (int k = 1; k <= 3; ++k)
      block_dir(k, i) = dir[at(k, i)] / c;
    const double len = std::sqrt(block_dir(1, i) * block_dir(1, i) +
                                 block_dir(2, i) * block_dir(2, i) +
                                 block_dir(3, i) * block_dir(3, i));
    if (len == 0.0) parallel_abort("MAIN: 0 dir vector");
    for (int k = 1; k <= 3; ++k) block_dir(k, i) /= len;
  }
}

void check_structure_directions(const StructureTable& h, const Subdomain& d, MPI_Comm comm,
                                const std::string& file) {
  const int n = h.nhtblocks;
  // Columns of the pairs in which a node appears: bit 1 the first, bit 2 the second.
  const auto columns = [](const htblock_type& b, int g) {
    int c = 0;
    for (int j = 1; j <= b.npair; ++j)
      for (int k = 1; k <= 2; ++k)
        if (b.node_pairs(k, j) == g) c |= k;
    return c;
  };
  // Coordinates of the two reference nodes of every structure, from the processes that own
  // them (each value is given by one process, so the sum is exact).
  std::vector<double> mine, xyz;
  alloc_or_abort("MAIN: failed to alloc. (15)", [&] {
    mine.assign(6 * static_cast<std::size_t>(n), 0.0);
    xyz.assign(6 * static_cast<std::size_t>(n), 0.0);
  });
  for (int i = 1; i <= n; ++i) {
    const htblock_type& b = h.htblocks(i);
    const int ref[2] = {b.up_node, b.down_node};
    for (int r = 0; r < 2; ++r) {
      int loc = 0;
      if (!d.node_local(ref[r], loc) || loc > d.np || d.node_owner(ref[r]) != d.myrank) continue;
      double* p = &mine[6 * static_cast<std::size_t>(i - 1) + 3 * static_cast<std::size_t>(r)];
      p[0] = d.x(loc);
      p[1] = d.y(loc);
      p[2] = d.z(loc);
    }
  }
  mpi_check(MPI_Allreduce(mine.data(), xyz.data(), 6 * n, MPI_DOUBLE, MPI_SUM, comm),
            "MAIN: allreduce of the structure reference nodes");
  for (int i = 1; i <= n; ++i) {
    const htblock_type& b = h.htblocks(i);
    const int cu = columns(b, b.up_node), cd = columns(b, b.down_node);
    bool against = false;
    if (cu == 2 || cd == 1) {
      against = true;  // a reference node on the wrong face
    } else if (!(cu == 1 && cd == 2)) {
      // Reference nodes off the faces: the line from up_node to down_node must cross the
      // structure the way its direction runs.
      const double* p = &xyz[6 * static_cast<std::size_t>(i - 1)];
      double along = 0.0;
      for (int k = 0; k < 3; ++k) along += h.block_dir(k + 1, i) * (p[3 + k] - p[k]);
      against = !(along > 0.0);
    }
    if (against)
      abort_ff(file + ": structure", i, "(" + structure_name(b.name) + "): up_node", b.up_node,
               "and down_node", b.down_node,
               "run against the structure: up_node must lie on the side of the first node of "
               "each pair, down_node on the side of the second");
  }
}

void init_hydraulics() {
  const std::string file = "hydraulics.in";
  load_structures(file);
  StructureTable& h = hyd;
  if (h.nhtblocks < 1) return;
  create_step_arrays(h, dom);
  mark_structure_nodes(h, dom);
  structure_directions(h.ht_node_mark, h.nhtblocks, dom, par.comm, h.block_dir);
  check_structure_directions(h, dom, par.comm, file);
  exchange_plan(h, dom);
}

void init_structure_series() {
  if (hyd.nhtblocks >= 1) open_structure_time_files(run.time);
}

}  // namespace korvel
